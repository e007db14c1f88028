# cmake -DOBJDUMP=<objdump> -DLIBRARY=<libpam.so> -P check_wipe_calls.cmake
# Fails unless the wipe helper reaches explicit_bzero and the wiping
# release reaches both the wipe (or explicit_bzero, inlined) and free. The
# order at run time is checked by the secrets test on the same objects.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not disassemble ${LIBRARY}")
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
if(NOT wipe MATCHES "<explicit_bzero@plt>")
  message(FATAL_ERROR "_pam_wipe does not call explicit_bzero:\n${wipe}")
endif()
body_of("_Z14_pam_wipe_freeRPc" wipe_free)
if(NOT wipe_free MATCHES "<(explicit_bzero@plt|_Z9_pam_wipePvm)>" OR NOT wipe_free MATCHES "<free@plt>")
  message(FATAL_ERROR "_pam_wipe_free does not both wipe and free:\n${wipe_free}")
endif()
message(STATUS "the library wipes through explicit_bzero")
