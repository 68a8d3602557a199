# Writes OUTPUT, a C++ source defining zoduva_tool::SYMBOL (the bytes of
# INPUT) and SYMBOL##Size. Run as a script: cmake -DINPUT= -DOUTPUT= -DSYMBOL= -P
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR bytes "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" body "${body}")
file(WRITE ${OUTPUT} "#include <cstddef>\n#include <cstdint>\nnamespace zoduva_tool {\nextern const uint8_t ${SYMBOL}[] = {\n${body}\n};\nextern const size_t ${SYMBOL}Size = ${bytes};\n}  // namespace zoduva_tool\n")
