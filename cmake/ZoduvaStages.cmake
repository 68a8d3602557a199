# Copies of the library in directories of their own, beside other module
# files (the scripted modules, none at all, modules lacking an entry
# point), as target zoduva_test_stages.
function(zoduva_stage_library_copies)
  set(commands)
  # Each copy under the name hosts open (the versioned file on Linux).
  if(WIN32)
    set(name ZODUVA32.DLL)
  else()
    set(name libzoduva32.so)
  endif()
  foreach(stage ${ARGN})
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZODUVA_STAGE_DIR}/${stage}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zoduva32> ${ZODUVA_STAGE_DIR}/${stage}/${name})
  endforeach()
  add_custom_target(zoduva_test_stages ALL ${commands} DEPENDS zoduva32 VERBATIM)
endfunction()
