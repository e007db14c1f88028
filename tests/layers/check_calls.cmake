# The folders of a build's objects call each other only downwards.
#
#   cmake -DNM=<nm> -DOBJECTS=<o>,<o>,... -DLAYERS=a,b,c -P check_calls.cmake
#
# LAYERS names the folders from the bottom up, as check_layers.cmake reads
# them. An object's folder is the folder of its source, which the build
# mirrors in the directory holding the object (.../util/pam_strdup.cpp.o).
# Each global symbol an object defines belongs to that object's folder; each
# symbol an object leaves undefined and another folder defines is a call into
# that folder, and fails the check unless that folder is below the caller's.
# Symbols no object defines are the platform's. This sees what the include
# lines cannot: a call made through a public header.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" objects "${OBJECTS}")
string(REPLACE "," ";" layers "${LAYERS}")

set(rank 0)
foreach(folder ${layers})
  math(EXPR rank "${rank} + 1")
  set(rank_of_${folder} ${rank})
endforeach()

set(problems "")
foreach(object ${objects})
  get_filename_component(directory ${object} DIRECTORY)
  get_filename_component(folder ${directory} NAME)
  if(NOT DEFINED rank_of_${folder})
    get_filename_component(name ${object} NAME)
    string(APPEND problems "folder ${folder}/ (of ${name}) is in no layer\n")
  endif()
  set(folder_of_object_${object} ${folder})
endforeach()

# One line per global symbol: "<object>: <symbol> <type> [<value> <size>]".
execute_process(COMMAND ${NM} -A -P -g ${objects}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")

# Definitions first. A strong definition names the symbol's folder; a weak or
# unique one (an inline variable or function, emitted wherever a header is
# used) counts only where no strong one exists, and then the lowest folder
# holding it does, so a header's inline code never reads as a call upwards.
set(references "")
foreach(line ${lines})
  if(NOT line MATCHES "^(.+): ([^ ]+) ([A-Za-z?])")
    continue()
  endif()
  set(object ${CMAKE_MATCH_1})
  set(symbol ${CMAKE_MATCH_2})
  set(type ${CMAKE_MATCH_3})
  set(folder ${folder_of_object_${object}})
  if(type MATCHES "^[Uwv]$")
    list(APPEND references "${object}|${symbol}")
  elseif(type MATCHES "^[WVui]$")
    if(NOT DEFINED weak_folder_of_${symbol}
       OR rank_of_${folder} LESS rank_of_${weak_folder_of_${symbol}})
      set(weak_folder_of_${symbol} ${folder})
    endif()
  else()
    set(folder_of_${symbol} ${folder})
  endif()
endforeach()

# An nm whose listing this does not read would otherwise pass every build.
if(NOT references)
  message(FATAL_ERROR "no undefined symbol read from ${NM}'s listing:\n${listing}")
endif()

set(upward 0)
foreach(reference ${references})
  string(REPLACE "|" ";" parts "${reference}")
  list(GET parts 0 object)
  list(GET parts 1 symbol)
  set(caller ${folder_of_object_${object}})
  if(DEFINED folder_of_${symbol})
    set(callee ${folder_of_${symbol}})
  elseif(DEFINED weak_folder_of_${symbol})
    set(callee ${weak_folder_of_${symbol}})
  else()
    continue()  # the platform's
  endif()
  if(callee STREQUAL caller)
    continue()
  endif()
  list(APPEND called_by_${caller} ${callee})
  if(NOT rank_of_${callee} LESS rank_of_${caller})
    get_filename_component(name ${object} NAME)
    string(APPEND problems
      "${caller}/${name} calls ${symbol}, of ${callee}/, which is not below ${caller}/\n")
    math(EXPR upward "${upward} + 1")
  endif()
endforeach()

foreach(folder ${layers})
  set(called "${called_by_${folder}}")
  list(REMOVE_DUPLICATES called)
  list(SORT called)
  list(JOIN called " " called)
  message(STATUS "${folder}/ calls: ${called}")
endforeach()

if(problems)
  message(FATAL_ERROR "the folders do not call only downwards; upward calls: ${upward}\n${problems}")
endif()
message(STATUS "every folder calls only folders below it")
