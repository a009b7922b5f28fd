# Passes when each of PROGRAMS (a ;-list of Windows program files) is a program of the Windows
# GUI subsystem, which Windows starts without a console window, as OBJDUMP reads its header.
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE header RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${program}")
  endif()
  if(NOT header MATCHES "Subsystem[ \t]+0*2[ \t]+\\(Windows GUI\\)")
    string(REGEX MATCH "Subsystem[^\n]*" subsystem "${header}")
    message(FATAL_ERROR "${program} is no Windows GUI program: ${subsystem}")
  endif()
endforeach()
