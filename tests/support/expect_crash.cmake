# Runs PROGRAM (through EMULATOR, a ;-list) and passes only when it ends with the crash guard's
# exit code and message: any other end, exit code 0 above all, fails.
set(crash_exit_code 197)  # 0xC5, as the guard sets it, cut to 8 bits
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE result ERROR_VARIABLE errors)
message(STATUS "exit code ${result}; output:\n${errors}")
if(NOT result EQUAL crash_exit_code)
  message(FATAL_ERROR "the crashed program ended with ${result}, not ${crash_exit_code}")
endif()
if(NOT errors MATCHES "crash: unhandled exception 0xc0000005")
  message(FATAL_ERROR "the crash guard's message is missing")
endif()
