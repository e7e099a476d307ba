# SPDX-License-Identifier: Apache-2.0
# Steps shared by the test scripts that install or package the build (-P).

# Runs a command; a failure ends the script with its output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

# lintian, when installed, must find no error in the packages (what names
# them in the message).
function(lintian_clean what)
  find_program(LINTIAN lintian)
  if(LINTIAN)
    execute_process(COMMAND ${LINTIAN} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(out MATCHES "(^|\n)E: ")
      message(FATAL_ERROR "lintian finds errors in ${what}:\n${out}")
    endif()
  endif()
endfunction()
