# Checks the include direction between the source folders: every quoted include of another
# folder's header ("game/UIManager.h") must be one that the including folder's library is allowed
# (see truckgame_library and truckgame_reaches in the top-level CMakeLists.txt).
#
#   cmake -DSOURCE_DIR=<tree> -DRULES=<rules file> [-DSTAMP=<file>] -P CheckIncludes.cmake
#
# The rules file sets TRUCKGAME_FOLDERS (every checked folder) and TRUCKGAME_ALLOWED_<folder>
# (the folders that <folder>'s files may include, itself among them). Every offending include is
# printed as "<file>:<line>: ..." and the check fails; STAMP is touched when it passes.
cmake_minimum_required(VERSION 3.25)

include(${RULES})

set(violations 0)
foreach(folder IN LISTS TRUCKGAME_FOLDERS)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    # Fast path: only the include lines that name one of our folders.
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
    set(bad)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_]+)/.*" "\\1" target "${line}")
      if(target IN_LIST TRUCKGAME_FOLDERS AND NOT target IN_LIST TRUCKGAME_ALLOWED_${folder})
        list(APPEND bad "${line}")
      endif()
    endforeach()
    if(NOT bad)
      continue()
    endif()
    # Slow path, for the report: the line numbers of the offending includes.
    file(STRINGS ${SOURCE_DIR}/${file} lines)
    list(LENGTH lines count)
    set(number 0)
    foreach(text IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(text IN_LIST bad)
        string(STRIP "${text}" shown)
        string(REPLACE ";" " " allowed "${TRUCKGAME_ALLOWED_${folder}}")
        message("${file}:${number}: ${shown}: ${folder}/ may include only ${allowed}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "include direction: ${violations} include(s) against the layering "
    "(declare a subsystem edge with truckgame_reaches() in CMakeLists.txt where one is meant)")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
