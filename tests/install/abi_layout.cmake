# SPDX-License-Identifier: Apache-2.0
# The class layout of FormatPrn is compiled into every client (docs/abi.md):
# compares it with the layout recorded for the library's SOVERSION, or with
# RECORD=ON writes that record.
#   PROBE      the abi_probe program, built against the public headers
#   CXX        the compiler, for GCC's dump of the vtable
#   CXX_ID     its CMAKE_CXX_COMPILER_ID
#   INCLUDES   the public headers' folders (a ;-list)
#   RECORDED   the record of this SOVERSION
#   SOVERSION  the library's SOVERSION
#   WORK_DIR   scratch folder
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${PROBE} OUTPUT_VARIABLE layout RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} failed (${rc})")
endif()

# The vtable as GCC lays it out, every entry (the probe sees only the
# virtual functions it names, so an added one shows here).
if(CXX_ID STREQUAL "GNU")
  file(WRITE ${WORK_DIR}/layout.cpp "#include <KESTA.h>\nFormatPrn* kestaAbiUse;\n")
  set(includes)
  foreach(dir ${INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  execute_process(COMMAND ${CXX} -std=c++20 ${includes} -fdump-lang-class -c layout.cpp
                    -o layout.o
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
  file(GLOB dump ${WORK_DIR}/*.class)
  if(NOT rc EQUAL 0 OR NOT dump)
    message(FATAL_ERROR "no class dump from ${CXX}: ${err}")
  endif()
  file(STRINGS ${dump} lines)
  set(in OFF)
  string(APPEND layout "GCC vtable:\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Vtable for FormatPrn$")
      set(in ON)
    elseif(in AND line STREQUAL "")
      break()
    elseif(in)
      string(REGEX REPLACE "[ \t]+" " " line "${line}")
      string(APPEND layout "${line}\n")
    endif()
  endforeach()
endif()
file(WRITE ${WORK_DIR}/layout.txt "${layout}")

if(RECORD)
  file(WRITE ${RECORDED} "${layout}")
  message(STATUS "recorded the layout of SOVERSION ${SOVERSION} in ${RECORDED}")
  return()
endif()

if(NOT EXISTS ${RECORDED})
  message(FATAL_ERROR "No layout of FormatPrn is recorded for SOVERSION ${SOVERSION} "
    "(${RECORDED}). Record it: cmake --build <build> --target abi_record, and commit the file.")
endif()
file(READ ${RECORDED} recorded)
# Without GCC's dump the probe's part alone is compared.
if(NOT layout MATCHES "GCC vtable:")
  string(REGEX REPLACE "GCC vtable:.*" "" recorded "${recorded}")
endif()
if(NOT layout STREQUAL recorded)
  execute_process(COMMAND diff -u ${RECORDED} ${WORK_DIR}/layout.txt OUTPUT_VARIABLE diff)
  message(FATAL_ERROR "The binary layout of FormatPrn (or of the structures inside it) is "
    "not the one recorded for SOVERSION ${SOVERSION}; clients built against the old one "
    "would break. Either keep the layout, or raise the major version in project() of "
    "CMakeLists.txt (the SOVERSION follows it), record the new layout with "
    "`cmake --build <build> --target abi_record` and commit "
    "tests/install/abi/libkesta.so.<new SOVERSION>.txt, and note it in CHANGELOG.md.\n${diff}")
endif()
