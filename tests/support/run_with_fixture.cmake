# Runs one scenario script against the HTTPS fixture server that ctest started around it:
# "@HTTPS_URL@" in the script's launch flags becomes the server's address, "@HTTPS_CA@" its
# certificate, both read from the server's info file.
#
#   cmake -DINFO=<info file> -DBINARY=<truckgame> -DSCRIPT=<script> -DFLAGS=<flags text> -P run_with_fixture.cmake
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${INFO} lines)
set(port)
set(ca)
foreach(line IN LISTS lines)
  if(line MATCHES "^port ([0-9]+)$")
    set(port ${CMAKE_MATCH_1})
  elseif(line MATCHES "^ca (.+)$")
    set(ca ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT port OR NOT ca)
  message(FATAL_ERROR "no port or certificate in ${INFO}: is the fixture server running?")
endif()

string(REPLACE "@HTTPS_URL@" "https://127.0.0.1:${port}" flags "${FLAGS}")
string(REPLACE "@HTTPS_CA@" "${ca}" flags "${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${BINARY} --headless --script ${SCRIPT} ${flags} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the scenario failed (exit status ${status})")
endif()
