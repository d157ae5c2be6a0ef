# Compiles the C example of the README as it stands there, with the strict
# C99 flags, and runs it on a conformance stream:
#   cmake -DREADME=... -DCC=... -DINCLUDES="a;b" -DLIBRARY=... [-DLINK_FLAGS=...] -DSTREAM=... -DWORK=...
#         -P readme_example.cmake
# LINK_FLAGS are the build's own link flags, so that a sanitised library
# links into the example with its sanitiser runtime.
file(READ ${README} readme)
string(FIND "${readme}" "## The C interface" section)
if(section EQUAL -1)
  message(FATAL_ERROR "README has no section \"The C interface\"")
endif()
string(SUBSTRING "${readme}" ${section} -1 readme)
string(FIND "${readme}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README's C interface section has no ```c block")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${readme}" ${start} -1 readme)
string(FIND "${readme}" "\n```" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${readme}" 0 ${end} code)
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/example.c "${code}")

set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
get_filename_component(libdir ${LIBRARY} DIRECTORY)
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -pedantic -Werror ${include_flags} ${WORK}/example.c
                        ${link_flags} ${LIBRARY} -Wl,-rpath,${libdir} -o ${WORK}/example
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's C example does not compile")
endif()

if(NOT EXISTS ${STREAM})
  message("skipped: ${STREAM} is missing; set ZELK_SHARED_DIR to the folder holding conformance/")
  return()
endif()
execute_process(COMMAND ${WORK}/example ${STREAM} ${WORK}/out.yuv ${WORK}/out.rgb
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "^([0-9]+) pictures")
  message(FATAL_ERROR "the README's C example failed: ${output}")
endif()
set(pictures ${CMAKE_MATCH_1})
# vNN-KIND-HxW-DRW.zelk
get_filename_component(name ${STREAM} NAME)
string(REGEX MATCH "-([0-9]+)x([0-9]+)-" size "${name}")
set(h ${CMAKE_MATCH_1})
set(w ${CMAKE_MATCH_2})
math(EXPR want_yuv "${pictures} * (${w} * ${h} + 2 * ((${w} + 1) / 2) * ((${h} + 1) / 2))")
math(EXPR want_rgb "${pictures} * 3 * ${w} * ${h}")
file(SIZE ${WORK}/out.yuv yuv)
file(SIZE ${WORK}/out.rgb rgb)
if(NOT yuv EQUAL want_yuv OR NOT rgb EQUAL want_rgb)
  message(FATAL_ERROR "the README's C example wrote ${yuv} and ${rgb} bytes, not ${want_yuv} and ${want_rgb}")
endif()
message("${pictures} pictures of ${w}x${h} to I420 and padded RGB")
