# SPDX-License-Identifier: Apache-2.0
# access_probe.cpp must not compile against the public headers, for the
# reason that the member is private; with KESTA_PRIVATE_ACCESS it must.
#   CXX       the compiler
#   INCLUDES  the public headers' folders (a ;-list)
#   SOURCE    access_probe.cpp
set(includes)
foreach(dir ${INCLUDES})
  list(APPEND includes -I${dir})
endforeach()
execute_process(COMMAND ${CXX} -std=c++20 ${includes} -fsyntax-only ${SOURCE}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a client's kesta::Access reaches FormatPrn's private members")
endif()
if(NOT err MATCHES "private")
  message(FATAL_ERROR "the probe failed for another reason than a private member:\n${err}")
endif()
execute_process(COMMAND ${CXX} -std=c++20 ${includes} -DKESTA_PRIVATE_ACCESS -fsyntax-only
                        ${SOURCE}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe does not compile even with the library's door open:\n${err}")
endif()
