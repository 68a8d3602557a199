# Warning and sanitizer flags shared by every target of the project, and the
# include directories of the shared constants.
add_library(zoduva_flags INTERFACE)
target_compile_options(zoduva_flags INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
if(ZODUVA_WERROR)
  target_compile_options(zoduva_flags INTERFACE -Werror)
endif()
if(ZODUVA_SANITIZE)
  target_compile_options(zoduva_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                                -fno-omit-frame-pointer)
  target_link_options(zoduva_flags INTERFACE -fsanitize=address,undefined)
endif()
if(ZODUVA_FUZZ)
  # Coverage feedback from the library code the fuzzers drive.
  target_compile_options(zoduva_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# The internal header of the numbers every part of the project shares
# (src/common/zoduva_constants.h), for every target of the project.
target_include_directories(zoduva_flags INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/common>
                                                  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
