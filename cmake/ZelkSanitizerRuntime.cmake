# zelk_asan_preload(VAR): in a tree built with AddressSanitizer, the shared
# sanitizer runtimes, joined by ':', that a program built without them (the
# Python interpreter, GStreamer's programs) must preload to load this
# tree's libraries: g++'s libasan and libubsan, or clang's one asan runtime,
# which holds UBSan's too. With clang the tree must be linked with
# -shared-libasan, since a program of the tree that such a program starts
# would otherwise carry a second, static runtime. VAR is "" in a tree
# without AddressSanitizer and NOTFOUND where no usable runtime is found.
function(zelk_asan_preload var)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  if(NOT flags MATCHES "-fsanitize=[a-z,]*address")
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  set(runtimes "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(runtimes libasan.so)
    if(flags MATCHES "-fsanitize=[a-z,]*undefined")
      list(APPEND runtimes libubsan.so)
    endif()
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND flags MATCHES "-shared-libasan")
    set(runtimes libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  endif()
  set(preload NOTFOUND)
  foreach(runtime IN LISTS runtimes)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      set(preload NOTFOUND)
      break()
    endif()
    if(preload)
      string(APPEND preload ":${path}")
    else()
      set(preload "${path}")
    endif()
  endforeach()
  set(${var} "${preload}" PARENT_SCOPE)
endfunction()
