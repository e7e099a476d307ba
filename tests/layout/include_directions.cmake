# SPDX-License-Identifier: Apache-2.0
# Dependencies run one way, as the folders say: each rule names folders whose
# files must not include a header of the folders after "not".
set(rules
  "spool format_file platform|report preview"
  "platform|spool format_file money"
  # The Qt module's code sees the platform's headers and its own only.
  "platform/qt preview|report spool format_file money"
  # The job runner is what every front end links: it sees none of them.
  "runner|tools preview platform/qt")
set(bad "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  separate_arguments(from)
  separate_arguments(to)
  foreach(folder IN LISTS from)
    file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(f IN LISTS files)
      file(STRINGS ${f} includes REGEX "^#include \"")
      foreach(line IN LISTS includes)
        foreach(target IN LISTS to)
          if(line MATCHES "^#include \"${target}/")
            file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
            string(APPEND bad "\n  ${rel}: ${line}")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes against the direction of the folders:${bad}")
endif()
