# Optional parts of the build: each is an option AUTO, ON or OFF.
#
#   AUTO  build the part when everything it needs is found, else switch it
#         off with one configure message saying what is missing;
#   ON    build it, and fail at configure with that message if something
#         is missing;
#   OFF   do not build it.
#
# Use, in the CMakeLists.txt that decides about the part:
#
#   zelk_part(ZELK_BUILD_PYTHON "the Python module (python/)" AUTO)
#   if(ZELK_BUILD_PYTHON)
#     find_package(pybind11 CONFIG QUIET)
#     zelk_part_needs(ZELK_BUILD_PYTHON "pybind11 (Debian: pybind11-dev)" pybind11_FOUND)
#   endif()
#   if(ZELK_BUILD_PYTHON)
#     add_subdirectory(python)
#   endif()
#
# zelk_part() leaves the normal variable <option> ON (for ON and AUTO) or
# OFF in the caller's scope; each zelk_part_needs() that finds its
# condition false turns it OFF there (or fails for ON). Later checks of a
# part that is already off do nothing, so a part says at most one thing.
# The condition is anything if() takes, e.g. `TARGET zelk` or
# `CMAKE_CXX_COMPILER_ID MATCHES Clang`. Call zelk_part_needs() from the
# scope that called zelk_part(), or from a subdirectory that returns when
# the part is off (the variable is set in the calling scope only).

# zelk_part(<option> "<what the part is>" <AUTO|ON|OFF>)
function(zelk_part option description default)
  set(${option} ${default} CACHE STRING "Build ${description}: AUTO (when found), ON or OFF")
  set_property(CACHE ${option} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${option}}" value)
  if(value STREQUAL "AUTO")
    set(on ON)
  elseif(${option})
    set(on ON)
    set(value ON)
  else()
    set(on OFF)
    set(value OFF)
  endif()
  set_property(GLOBAL PROPERTY ZELK_PART_DESCRIPTION_${option} "${description}")
  set_property(GLOBAL PROPERTY ZELK_PART_ASKED_${option} "${value}")
  set_property(GLOBAL APPEND PROPERTY ZELK_PARTS ${option})
  set(${option} ${on} PARENT_SCOPE)
endfunction()

# zelk_part_needs(<option> "<what it needs>" <condition>...)
function(zelk_part_needs option need)
  if(NOT ${option})
    return()
  endif()
  if(${ARGN})
    return()
  endif()
  get_property(description GLOBAL PROPERTY ZELK_PART_DESCRIPTION_${option})
  get_property(asked GLOBAL PROPERTY ZELK_PART_ASKED_${option})
  if(asked STREQUAL "ON")
    message(FATAL_ERROR "zelk: ${option}=ON, but ${description}: ${need} not found. "
                        "Install it (scripts/install-deps does) or configure with -D${option}=AUTO or OFF.")
  endif()
  message(STATUS "zelk: ${description}: ${need} not found, so ${option} is off "
                 "(scripts/install-deps installs it)")
  set_property(GLOBAL PROPERTY ZELK_PART_MISSING_${option} "${need}")
  set(${option} OFF PARENT_SCOPE)
endfunction()

# One line at the end of configure: which parts are built. Called from the
# top-level scope, where the parts' variables hold the final answer (or a
# subdirectory recorded what its part missed).
function(zelk_parts_summary)
  get_property(parts GLOBAL PROPERTY ZELK_PARTS)
  set(on_list "")
  set(off_list "")
  foreach(option IN LISTS parts)
    get_property(missing GLOBAL PROPERTY ZELK_PART_MISSING_${option})
    string(REGEX REPLACE "^ZELK_(BUILD_|WITH_)" "" name "${option}")
    string(TOLOWER "${name}" name)
    if(NOT ${option} OR missing)
      list(APPEND off_list ${name})
    else()
      list(APPEND on_list ${name})
    endif()
  endforeach()
  list(JOIN on_list ", " on_text)
  list(JOIN off_list ", " off_text)
  message(STATUS "zelk parts built: ${on_text}; off: ${off_text}")
endfunction()
