# Writes the tool's manual page (roff) from its --help texts:
#   cmake -DTOOL=path/to/zoduva -DOUTPUT=zoduva.1 -DVERSION=x.y.z -P ManPage.cmake
# The overview first, then each command's options as the tool prints them.

function(help_text out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed")
  endif()
  # roff: a backslash is written \e; a line may not start with . or '.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_text(overview)
set(page ".TH ZODUVA 1 \"\" \"zoduva ${VERSION}\" \"User Commands\"
.SH NAME
zoduva \\- decode H.263 and UNDR video through the zoduva32 library
.SH SYNOPSIS
.B zoduva
.I COMMAND
[options]
.SH DESCRIPTION
.nf
${overview}.fi
.SH COMMANDS
")
foreach(command convert encode play demo bench info)
  help_text(text ${command})
  string(APPEND page ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
string(APPEND page ".SH ENVIRONMENT
.TP
.B ZODUVA_CPU
c, sse2, avx2 or avx512: the highest level of the library's conversion
kernels (by default the highest the processor runs). The library ignores
any other value; zoduva refuses it. zoduva bench prints the level it ran at.
.SH SEE ALSO
The zoduva32 library's header, zoduva/zoduva32.h, and /usr/share/doc/zoduva.
")
file(WRITE ${OUTPUT} "${page}")
