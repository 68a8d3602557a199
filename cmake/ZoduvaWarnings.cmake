# Warning and sanitizer flags shared by every target of the project.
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
