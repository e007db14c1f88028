# The folders of a source tree include each other only downwards.
#
#   cmake -DROOT=<dir> -DLAYERS=a,b,c -DFLOORS=x,y -P check_layers.cmake
#
# LAYERS names the folders from the bottom up: a folder's files may include
# headers of the folders before it and of the FLOORS, nothing above. A floor
# (public headers, a platform primitive) includes no folder at all. Sources
# name a header's folder in the include line, and header names are unique
# across the folders, so a header's folder is found by its name; "security/..." names the public headers, in the floor "include".
# A folder of ROOT that neither list names fails the check, so that a new
# folder cannot escape it.
cmake_minimum_required(VERSION 3.25)

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
string(REPLACE "," ";" layers "${LAYERS}")
string(REPLACE "," ";" floors "${FLOORS}")

# Rank: floors 0, then 1, 2, ... from the bottom up.
set(rank 0)
foreach(folder ${floors})
  set(rank_of_${folder} 0)
endforeach()
foreach(folder ${layers})
  math(EXPR rank "${rank} + 1")
  set(rank_of_${folder} ${rank})
endforeach()

set(problems "")
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${ROOT}/${entry} AND NOT DEFINED rank_of_${entry})
    string(APPEND problems "folder ${entry}/ is in no layer\n")
  endif()
endforeach()

# Which folder holds each header name.
foreach(folder ${floors} ${layers})
  file(GLOB_RECURSE files_of_${folder} RELATIVE ${ROOT}
    ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.h.in ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.cpp)
  foreach(file ${files_of_${folder}})
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.in$" "" name ${name})
    if(folder STREQUAL "include")
      string(REGEX REPLACE "^include/" "" name ${file})
    endif()
    if(DEFINED folder_of_${name} AND NOT folder_of_${name} STREQUAL folder)
      string(APPEND problems "${name} is in both ${folder_of_${name}}/ and ${folder}/\n")
    endif()
    set(folder_of_${name} ${folder})
  endforeach()
endforeach()

foreach(folder ${floors} ${layers})
  set(reached "")
  foreach(file ${files_of_${folder}})
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
      if(NOT included MATCHES "^security/")
        get_filename_component(included ${included} NAME)
      endif()
      if(NOT DEFINED folder_of_${included})
        continue()  # a header of the platform
      endif()
      set(target ${folder_of_${included}})
      if(target STREQUAL folder)
        continue()
      endif()
      list(APPEND reached ${target})
      if(NOT rank_of_${target} LESS rank_of_${folder})
        string(APPEND problems
          "${file} includes ${included}, of ${target}/, which is not below ${folder}/\n")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES reached)
  list(SORT reached)
  list(JOIN reached " " reached)
  message(STATUS "${folder}/ includes: ${reached}")
endforeach()

if(problems)
  message(FATAL_ERROR "the folders do not include only downwards:\n${problems}")
endif()
message(STATUS "every folder includes only folders below it")
