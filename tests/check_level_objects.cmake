# Fails unless each instruction set's object keeps its code to itself: the
# only function it defines outside its own namespace is the one that fills
# the kernel table. An inline function compiled there with wider
# instructions and emitted under a shared name could otherwise be the copy
# the linker keeps for the whole library, and fault on a CPU without them;
# a static initialiser there would run when the library loads, on every
# CPU. Other local code (a sanitizer's module constructor) stays inside.
# LEVEL: sse2, avx2 or avx512; OBJECTS: that level's object files.
set(space "x86_${LEVEL}")
string(LENGTH "${space}" length)
# Mangled names: zoduva::x86_<level>:: is _ZN[cv-qualifiers]6zoduva<length>x86_<level>.
set(own "^_ZZ?N[KVRO]*6zoduva${length}${space}")
foreach(object ${OBJECTS})
  execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  # Code: T/t (functions), W/w (weak, as inline functions and templates are).
  string(REGEX MATCHALL "[ \t][TtWw] [^\n]+" entries "${symbols}")
  foreach(entry ${entries})
    string(REGEX REPLACE "^[ \t][A-Za-z] " "" name "${entry}")
    if(entry MATCHES "^[ \t]t " AND NOT name MATCHES "^_GLOBAL__sub_I")
      continue()
    endif()
    if(name MATCHES "${own}" OR name MATCHES "^_ZN6zoduva[0-9]+Fill[A-Za-z0-9]+KernelsE")
      continue()
    endif()
    # 32-bit x86's position-independent code: the compiler's own thunks,
    # a move and a return.
    if(name MATCHES "^__x86\\.get_pc_thunk\\.")
      continue()
    endif()
    message(FATAL_ERROR "${object} defines '${name}' outside zoduva::${space}")
  endforeach()
endforeach()
