# The README's host example is real C: compiled as a C99 host would compile
# it, with every warning an error. CC, INCLUDE_DIR, README and WORK_DIR given.
file(READ ${README} text)
string(FIND "${text}" "```c\n" start)
if(start LESS 0)
  message(FATAL_ERROR "the README has no C example")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${text}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} snippet)
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/readme_snippet.c "${snippet}")
execute_process(
  COMMAND ${CC} -std=c99 -pedantic-errors -Wall -Wextra -Werror -I${INCLUDE_DIR} -c ${WORK_DIR}/readme_snippet.c
          -o ${WORK_DIR}/readme_snippet.o
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the README's C example does not compile cleanly:\n${output}")
endif()
