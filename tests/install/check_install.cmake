# Installs the build into a fresh prefix outside the source and build trees and runs the
# installed binary from there: it must find its packaged data relative to itself, also when
# told with --assets, and refuse a data folder that does not exist.
#
#   cmake -DBUILD_DIR=<build> -DSCRIPT=<scenario> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp "$ENV{TMPDIR}")
else()
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(prefix ${tmp}/truckgame-install-${tag})

function(run what expected)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${tmp}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL expected)
    file(REMOVE_RECURSE ${prefix})
    message(FATAL_ERROR "${what}: exit ${rc}, expected ${expected}\n${out}\n${err}")
  endif()
  message("${what}: exit ${rc}\n${out}${err}")
endfunction()

run("install" 0 ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(needed bin/truckgame share/truckgame/assets share/truckgame/content/scenes)
  if(NOT EXISTS ${prefix}/${needed})
    file(REMOVE_RECURSE ${prefix})
    message(FATAL_ERROR "the install lacks ${needed}")
  endif()
endforeach()
file(GLOB_RECURSE code ${prefix}/share/*.cpp ${prefix}/share/*.h)
if(code)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "the install carries source files: ${code}")
endif()

run("installed binary" 0 ${prefix}/bin/truckgame --headless --script ${SCRIPT})
run("installed binary with --assets" 0
  ${prefix}/bin/truckgame --assets ${prefix}/share/truckgame/assets --headless --script ${SCRIPT})
run("a missing --assets folder" 2
  ${prefix}/bin/truckgame --assets ${prefix}/no-such-folder --headless --script ${SCRIPT})
file(REMOVE_RECURSE ${prefix})
