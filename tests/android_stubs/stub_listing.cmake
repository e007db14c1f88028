# The symbols the stubs would hold for maps under `sysroot` at `api`,
# one "library version name kind" line each, in `out`; `result` gets the
# exit code and `error` what the script printed on failure.
function(stub_listing sysroot api out result error)
  execute_process(COMMAND ${PYTHON} ${SCRIPT} --sysroot ${sysroot} --api ${api} --list
    OUTPUT_VARIABLE listing ERROR_VARIABLE message RESULT_VARIABLE code)
  set(${out} "${listing}" PARENT_SCOPE)
  set(${result} ${code} PARENT_SCOPE)
  set(${error} "${message}" PARENT_SCOPE)
endfunction()
