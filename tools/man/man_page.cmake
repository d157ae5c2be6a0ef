# Writes the man page of one command of the zelk program from its --help
# and --version output, with help2man. Run as
#   cmake -DHELP2MAN=... -DPROGRAM=.../zelk -DCOMMAND=decode|"" -DOUT=... -P man_page.cmake
# The page's one-line summary is the command's line in 'zelk --help'.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
if(COMMAND)
  string(REGEX MATCH "\n  ${COMMAND} +([^\n]+)" line "${usage}")
  set(summary "${CMAKE_MATCH_1}")
  set(page "zelk-${COMMAND}")
  set(program "${PROGRAM} ${COMMAND}")
else()
  set(summary "encode, decode, inspect and check zelk stream files")
  set(page "zelk")
  set(program "${PROGRAM}")
endif()
get_filename_component(dir "${OUT}" DIRECTORY)
set(include "${dir}/${page}.h2m")
file(WRITE "${include}" "[name]\n${page} \\- ${summary}\n[see also]\n.BR zelk (1),\n.BR zelk-encode (1),\n.BR zelk-decode (1),\n.BR zelk-info (1),\n.BR zelk-watermark (1)\n")
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --include=${include}
                        --output=${OUT} "${program}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${program}")
endif()
# help2man titles every page after the program file; each command gets its own.
file(READ "${OUT}" text)
string(TOUPPER "${page}" title)
string(REGEX REPLACE "\n\\.TH [^ ]+ " "\n.TH ${title} " text "${text}")
file(WRITE "${OUT}" "${text}")
file(REMOVE "${include}")
