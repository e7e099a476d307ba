# SPDX-License-Identifier: Apache-2.0
# include_directions.cmake against small trees that each hold one fault: it
# must fail on every one, naming the file, and pass the clean tree.
#   CHECK     include_directions.cmake
#   WORK_DIR  scratch folder
cmake_minimum_required(VERSION 3.25)
# name | the probe file | its include | what the failure names
set(probes
  "spool from format_file|format_file/probe.cpp|#include \"spool/page_spool.h\"|format_file/probe.cpp"
  "report from tools|tools/probe.cpp|#include <report/strings.h>|tools/probe.cpp"
  "relative, from spool|spool/probe.cpp|#include \"../report/strings.h\"|spool/probe.cpp"
  "the public KESTA.h from spool|spool/probe.h|#include <KESTA.h>|spool/probe.h"
  "bare, spaced, the public KESTA.h from format_file|format_file/probe.cpp|  #  include \"KESTA.h\"|format_file/probe.cpp"
  "a platform back end from the runner|runner/probe.cpp|#include \"platform/cups/cups_job.h\"|runner/probe.cpp"
  "a folder with no rule|newroom/probe.cpp|#include <string>|newroom"
  "a back end's door from a platform header|platform/probe.h|#include \"platform/direct/direct.h\"|platform/probe.h"
  "the dispatcher's source through a door|platform/probe.cpp|#include \"platform/cups/cups_printers.h\"|"
  "clean|format_file/probe.cpp|#include \"platform/int_clamp.h\"|")
set(failures "")
foreach(probe IN LISTS probes)
  string(REPLACE "|" ";" parts "${probe}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 line)
  list(GET parts 3 named)
  set(tree ${WORK_DIR}/tree)
  file(REMOVE_RECURSE ${tree})
  # What the probes include, where the compiler would find it.
  foreach(header spool/page_spool.h report/strings.h include/KESTA.h
                 platform/int_clamp.h platform/cups/cups_job.h platform/direct/direct.h
                 platform/cups/cups_printers.h)
    file(WRITE ${tree}/${header} "")
  endforeach()
  file(WRITE ${tree}/${file} "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(named STREQUAL "")
    if(NOT rc EQUAL 0)
      string(APPEND failures "\n  ${name}: refused\n${err}")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "\n  ${name}: passed")
  elseif(NOT err MATCHES "${named}")
    string(APPEND failures "\n  ${name}: failed without naming ${named}\n${err}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "the include check misjudged:${failures}")
endif()
