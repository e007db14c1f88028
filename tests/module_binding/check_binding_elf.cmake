# Checks the ELF facts the module-binding rule rests on:
#   cmake -DREADELF=... -DMODULE=<pam_unlinked.so> -DLIBRARY=<libpam.so> -P check_binding_elf.cmake
foreach(var READELF MODULE LIBRARY)
  if(NOT ${var})
    message(FATAL_ERROR "check_binding_elf: ${var} is not set")
  endif()
endforeach()

function(readelf out)
  execute_process(COMMAND ${READELF} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

readelf(module_dynamic -d ${MODULE})
if(module_dynamic MATCHES "NEEDED[^\n]*libpam")
  message(FATAL_ERROR "${MODULE} names libpam among its needed libraries:\n${module_dynamic}")
endif()
readelf(module_symbols --dyn-syms -W ${MODULE})
if(NOT module_symbols MATCHES "UND pam_fail_delay")
  message(FATAL_ERROR "${MODULE} does not leave pam_fail_delay undefined:\n${module_symbols}")
endif()

# Without the flag Android's linker does not offer the library's symbols to
# the modules it loads.
readelf(library_dynamic -d ${LIBRARY})
if(NOT library_dynamic MATCHES "FLAGS_1[^\n]*GLOBAL")
  message(FATAL_ERROR "${LIBRARY} is not flagged global (FLAGS_1 GLOBAL):\n${library_dynamic}")
endif()
