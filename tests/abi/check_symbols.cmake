# Compares the dynamic symbols a shared library defines with an allow-list:
#   cmake -DNM=nm -DLIBRARY=libzelkdec.so -DALLOWED=zelkdec.symbols -P check_symbols.cmake
# Names are demangled, one per line; an address and type letter are dropped,
# and a symbol the compiler emits twice (complete and base constructors)
# counts once.
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)

file(STRINGS ${ALLOWED} allowed)
list(FILTER allowed EXCLUDE REGEX "^(#.*)?$")

set(extra ${exported})
list(REMOVE_ITEM extra ${allowed})
set(missing ${allowed})
list(REMOVE_ITEM missing ${exported})
foreach(name IN LISTS extra)
  message("exported but not allowed: ${name}")
endforeach()
foreach(name IN LISTS missing)
  message("allowed but not exported: ${name}")
endforeach()
if(extra OR missing)
  message(FATAL_ERROR "${LIBRARY} does not export exactly ${ALLOWED}; change the headers' ZELK_EXPORT, "
                      "or the list when the interface changes on purpose")
endif()
