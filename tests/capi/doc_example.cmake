# SPDX-License-Identifier: Apache-2.0
# The complete C example of docs/c-api.md compiles as C99, warnings as
# errors, against kesta.h and links with libkesta.
#   PAGE, CC, INCLUDES, LIBRARY, WORK_DIR
file(READ ${PAGE} page)
string(FIND "${page}" "```c\n" from)
if(from LESS 0)
  message(FATAL_ERROR "${PAGE} holds no C example")
endif()
math(EXPR from "${from} + 5")
string(SUBSTRING "${page}" ${from} -1 rest)
string(FIND "${rest}" "```" to)
string(SUBSTRING "${rest}" 0 ${to} example)
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/example.c "${example}")
set(includes "")
foreach(dir ${INCLUDES})
  list(APPEND includes -I${dir})
endforeach()
execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Werror -pedantic ${includes}
                  ${WORK_DIR}/example.c -o ${WORK_DIR}/example ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example of ${PAGE} does not build:\n${out}")
endif()
