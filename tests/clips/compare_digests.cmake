# The digests of the clips' outputs (zoduva_clip_tool --digest DIR) are the
# ones kept in DIR/digests.txt, which the Windows build is held to as well.
execute_process(COMMAND ${TOOL} --digest ${DIR} OUTPUT_VARIABLE digests RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${TOOL} --digest ${DIR} failed")
endif()
file(READ ${DIR}/digests.txt expected)
if(NOT digests STREQUAL expected)
  file(WRITE ${OUT} "${digests}")
  message(FATAL_ERROR "the outputs differ from ${DIR}/digests.txt (now: ${OUT}); "
                      "if the change is meant, copy it over digests.txt, and the Windows build must follow")
endif()
