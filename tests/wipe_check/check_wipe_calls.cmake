# cmake -DOBJDUMP=<objdump> -DLIBRARY=<libpam.so> -DPRIMITIVE=<function> -P check_wipe_calls.cmake
# Fails unless the wipe helper reaches the chosen primitive (explicit_bzero,
# memset_explicit, or memset kept by a compiler barrier) and the wiping
# release reaches both the wipe (or the primitive, inlined) and free. The
# order at run time is checked by the secrets test on the same objects.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not disassemble ${LIBRARY}")
endif()
if(NOT PRIMITIVE MATCHES "^(explicit_bzero|memset_explicit|memset)$")
  message(FATAL_ERROR "unknown wipe primitive '${PRIMITIVE}'")
endif()

# The instructions of one function, from its label to the next blank line.
function(body_of symbol out)
  string(FIND "${listing}" "<${symbol}>:\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${symbol} not found in ${LIBRARY}")
  endif()
  string(SUBSTRING "${listing}" ${start} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# _pam_wipe(void *, size_t) and _pam_wipe_free(char *&).
body_of("_Z9_pam_wipePvm" wipe)
if(NOT wipe MATCHES "<${PRIMITIVE}@plt>")
  message(FATAL_ERROR "_pam_wipe does not call ${PRIMITIVE}:\n${wipe}")
endif()
body_of("_Z14_pam_wipe_freeRPc" wipe_free)
if(NOT wipe_free MATCHES "<(${PRIMITIVE}@plt|_Z9_pam_wipePvm)>" OR NOT wipe_free MATCHES "<free@plt>")
  message(FATAL_ERROR "_pam_wipe_free does not both wipe and free:\n${wipe_free}")
endif()
message(STATUS "the library wipes through ${PRIMITIVE}")
