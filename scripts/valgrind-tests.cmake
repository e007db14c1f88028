# Runs the test executables of a build under valgrind memcheck:
#   cmake -DBUILD=<build dir> -P scripts/valgrind-tests.cmake
# Every enabled test whose command is a program built in that tree runs
# with its arguments, working directory and environment; left out are the
# fault-injection executables (their allocator double stands in for the
# one valgrind brings), tests run through a shell or CMake script, and the
# test cases listed below. Any memcheck error or definite or indirect leak
# fails the run.
if(NOT BUILD)
  message(FATAL_ERROR "usage: cmake -DBUILD=<build dir> -P valgrind-tests.cmake")
endif()
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
find_program(VALGRIND valgrind REQUIRED)

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${BUILD}" --show-only=json-v1
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests of ${BUILD}")
endif()

get_filename_component(here "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(valgrind_options --error-exitcode=1 --leak-check=full
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
    --track-origins=yes --quiet --suppressions=${here}/valgrind.supp)

# Test cases that cannot run under valgrind, by test executable:
# valgrind keeps descriptors of its own at the top of the descriptor range,
# and these tests move that limit (the sanitiser's range test, and the
# object test that narrows it in its child; the fallback test also filters
# system calls valgrind makes itself).
set(skip_test_helper_io
    "Sanitizer.DescriptorsAboveTheHardLimitWereLeftOpenNowClosed"
    "Sanitizer.EveryWayOfClosingClosesDescriptorsUpToTheLimit")
set(skip_test_modutil_objects "ObjectsModule.SanitiserFromItsObjectRunsInAChild")

string(JSON count LENGTH "${listing}" tests)
math(EXPR last "${count} - 1")
set(ran 0)
set(failed "")
foreach(index RANGE ${last})
  string(JSON name GET "${listing}" tests ${index} name)
  string(JSON argc ERROR_VARIABLE no_command LENGTH "${listing}" tests ${index} command)
  if(no_command OR name MATCHES "^fault_")
    continue()
  endif()
  string(JSON program GET "${listing}" tests ${index} command 0)
  string(FIND "${program}" "${BUILD}/" in_build)
  if(NOT in_build EQUAL 0)
    continue()
  endif()
  set(command ${program})
  math(EXPR last_arg "${argc} - 1")
  if(last_arg GREATER 0)
    foreach(arg_index RANGE 1 ${last_arg})
      string(JSON arg GET "${listing}" tests ${index} command ${arg_index})
      list(APPEND command "${arg}")
    endforeach()
  endif()
  # Test properties that shape the run.
  set(workdir "${BUILD}")
  set(environment "")
  set(disabled OFF)
  string(JSON property_count ERROR_VARIABLE no_properties LENGTH "${listing}" tests ${index} properties)
  if(NOT no_properties AND property_count GREATER 0)
    math(EXPR last_property "${property_count} - 1")
    foreach(p RANGE ${last_property})
      string(JSON property_name GET "${listing}" tests ${index} properties ${p} name)
      if(property_name STREQUAL "WORKING_DIRECTORY")
        string(JSON workdir GET "${listing}" tests ${index} properties ${p} value)
      elseif(property_name STREQUAL "DISABLED")
        string(JSON disabled GET "${listing}" tests ${index} properties ${p} value)
      elseif(property_name STREQUAL "ENVIRONMENT")
        string(JSON env_count LENGTH "${listing}" tests ${index} properties ${p} value)
        math(EXPR last_env "${env_count} - 1")
        foreach(e RANGE ${last_env})
          string(JSON entry GET "${listing}" tests ${index} properties ${p} value ${e})
          list(APPEND environment "${entry}")
        endforeach()
      endif()
    endforeach()
  endif()
  if(disabled)
    continue()
  endif()
  if(DEFINED skip_${name})
    string(REPLACE ";" ":" skipped "${skip_${name}}")
    list(APPEND command "--gtest_filter=-${skipped}")
  endif()
  message(STATUS "valgrind: ${name}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment} ${VALGRIND} ${valgrind_options} ${command}
    WORKING_DIRECTORY "${workdir}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  math(EXPR ran "${ran} + 1")
  if(NOT result EQUAL 0)
    message("${output}")
    message(STATUS "valgrind: ${name} FAILED (${result})")
    list(APPEND failed ${name})
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "under valgrind, failed: ${failed}")
endif()
message(STATUS "valgrind: ${ran} test executables clean")
