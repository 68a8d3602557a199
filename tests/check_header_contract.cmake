# The public headers are the whole contract: a host reads every fact there,
# never "see README" or a page under docs/.
file(GLOB headers ${INCLUDE_DIR}/zoduva/*.h)
foreach(header ${headers})
  file(STRINGS ${header} references REGEX "README|docs/|[Ss]ee the (manual|documentation)")
  if(references)
    message(SEND_ERROR "${header} sends the reader elsewhere: ${references}")
  endif()
endforeach()
# What CloseFrameDecoder returns after an open that loaded no module.
file(READ ${INCLUDE_DIR}/zoduva/zoduva32.h text)
string(REGEX MATCH "/\\*[^/]*\\*/\nZODUVA_API int16_t ZODUVA_CALL CloseFrameDecoder" close_comment "${text}")
if(NOT close_comment MATCHES "could not[ \n*]+be[ \n*]+loaded" OR NOT close_comment MATCHES "no DEC_Finish")
  message(SEND_ERROR "zoduva32.h does not say what CloseFrameDecoder returns after a module failed to load")
endif()
