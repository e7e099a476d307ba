# SPDX-License-Identifier: Apache-2.0
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_steps.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The manual pages, where man finds them (when the build made them).
if(EXISTS ${BUILD_DIR}/docs/man)
  foreach(page man1/kesta.1 man5/kesta-format.5)
    if(NOT EXISTS ${prefix}/share/man/${page})
      message(FATAL_ERROR "${page} is not installed under share/man")
    endif()
  endforeach()
endif()

# Headers in the folder of their own; the version macros come with them.
if(NOT EXISTS ${prefix}/include/kesta/KESTA.h OR NOT EXISTS ${prefix}/include/kesta/kesta_version.h
   OR EXISTS ${prefix}/include/KESTA.h)
  message(FATAL_ERROR "the headers are not installed under include/kesta")
endif()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

# find_package(kesta)
run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/cmake-client
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-client)

# pkg-config --cflags --libs kesta
file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
execute_process(COMMAND env PKG_CONFIG_PATH=${pcdirs} pkg-config --cflags --libs kesta
                OUTPUT_VARIABLE pc RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know kesta")
endif()
separate_arguments(pc UNIX_COMMAND "${pc}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${flags} ${CLIENT_DIR}/client.cpp -o ${WORK_DIR}/pc-client ${pc})

# The drawing part is installed in the library's private folder, and the
# library must not link Qt.
file(GLOB module ${prefix}/lib*/kesta/libkesta-qt.so.* ${prefix}/lib/*/kesta/libkesta-qt.so.*)
if(NOT module)
  message(FATAL_ERROR "libkesta-qt is not installed")
endif()
list(GET module 0 module)

# Both clients construct a report from a format file and write it, without
# mapping Qt (the client checks its own maps).
file(GLOB libdirs ${prefix}/lib ${prefix}/lib/*-linux-gnu ${prefix}/lib64)
string(REPLACE ";" ":" libpath "${libdirs}")
foreach(client ${WORK_DIR}/cmake-client/client ${WORK_DIR}/pc-client)
  run(env LD_LIBRARY_PATH=${libpath} ${client} ${CLIENT_DIR}/client.fmt ${WORK_DIR}/out.txt)
  file(READ ${WORK_DIR}/out.txt text)
  if(NOT text MATCHES "client line 7")
    message(FATAL_ERROR "${client} wrote: ${text}")
  endif()
endforeach()

# A UTF-8 format file with LF ends and a client's UTF-8 names print the
# bytes of the GBK twin with CR LF ends and GBK names.
foreach(twin utf8 gbk)
  run(env LD_LIBRARY_PATH=${libpath} ${WORK_DIR}/cmake-client/utf8_client
      ${CLIENT_DIR}/${twin}.fmt ${WORK_DIR}/${twin}.txt ${twin})
  file(READ ${WORK_DIR}/${twin}.txt ${twin}_text HEX)
endforeach()
# 螺丝钉|合计 in GBK, then the filler lines.
if(NOT utf8_text STREQUAL gbk_text OR NOT gbk_text MATCHES "c2ddcbbfb6a47cbacfbcc60d0a2d2d0d0a")
  message(FATAL_ERROR "the UTF-8 client wrote ${utf8_text}, its GBK twin ${gbk_text}")
endif()

# A client's prompter sees KESTA's question ("错误", Yes/No) and, when it
# answers No, the error that follows; its fatal handler runs after the
# message and before the end (status 255), with the line committed before
# in the file.
set(hooks ${WORK_DIR}/cmake-client/hooks_client)
execute_process(COMMAND env LD_LIBRARY_PATH=${libpath} ${hooks} question ${CLIENT_DIR}/client.fmt
                  ${WORK_DIR}/asked.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${WORK_DIR}/asked.txt text)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^ask yesno b4edcef3\nask yesno b4edcef3\nask ok b4edcef3\nrun 0\n$"
   OR NOT text MATCHES "client line 7" OR EXISTS ${WORK_DIR}/asked.txt.no)
  message(FATAL_ERROR "the client's prompter (${rc}): ${out}${err}; file: ${text}")
endif()
execute_process(COMMAND env LD_LIBRARY_PATH=${libpath} ${hooks} fatal ${CLIENT_DIR}/client.fmt
                  ${WORK_DIR}/asked.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${WORK_DIR}/asked.txt text)
if(NOT rc EQUAL 255 OR NOT out MATCHES "^ask ok b4edcef3\nfatal handler [0-9a-f]+\n$"
   OR NOT text MATCHES "client line 7.*client line 7")
  message(FATAL_ERROR "the client's fatal handler (${rc}): ${out}${err}; file: ${text}")
endif()

# The printer calls, with no server to ask: the environment names the default.
execute_process(COMMAND env LD_LIBRARY_PATH=${libpath} CUPS_SERVER=127.0.0.1:1 LPDEST=office
                  KESTA_DEVICE_ROOT=${WORK_DIR}/no-devices ${WORK_DIR}/cmake-client/printers_client
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "server 127.0.0.1:1 reached 0 printers 0 default office\n")
  message(FATAL_ERROR "the printers client (${rc}): ${out}${err}")
endif()

# In a Qt program of its own the library's module joins the program's Qt.
run(env LD_LIBRARY_PATH=${libpath} QT_QPA_PLATFORM=offscreen ${WORK_DIR}/cmake-client/qt_client
    ${CLIENT_DIR}/spool.fmt ${WORK_DIR}/qt_client.pdf)
file(READ ${WORK_DIR}/qt_client.pdf head LIMIT 5)
if(NOT head MATCHES "^%PDF-")
  message(FATAL_ERROR "the Qt client wrote no PDF")
endif()

# A C99 client of kesta.h, warnings as errors: a PDF from rows of a
# callback, a coded error with its line, a hook-driven report whose value
# missing is a code and not the end of the process.
if(CC)
  set(cclient ${WORK_DIR}/c-client)
  run(${CC} -std=c99 -Wall -Wextra -Werror -pedantic ${flags} -I${prefix}/include/kesta
      ${CLIENT_DIR}/c_client.c -o ${cclient} -L${libdirs} -lkesta)
  execute_process(COMMAND env LD_LIBRARY_PATH=${libpath} QT_QPA_PLATFORM=offscreen ${cclient} pdf
                    ${CLIENT_DIR}/client.fmt ${WORK_DIR}/c_client.pdf
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(READ ${WORK_DIR}/c_client.pdf head LIMIT 5)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "pages 3\n" OR NOT head MATCHES "^%PDF-")
    message(FATAL_ERROR "the C client's PDF (${rc}): ${out}${err}")
  endif()
  execute_process(COMMAND env LD_LIBRARY_PATH=${libpath} ${cclient} broken
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 1 OR NOT out MATCHES "^KESTA_FORMAT_FILE line 5 ")
    message(FATAL_ERROR "the C client's broken job (${rc}): ${out}${err}")
  endif()
  execute_process(COMMAND env LD_LIBRARY_PATH=${libpath} ${cclient} hooks
                    ${CLIENT_DIR}/client.fmt ${WORK_DIR}/c_hooks.txt
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(READ ${WORK_DIR}/c_hooks.txt text)
  if(NOT rc EQUAL 1 OR NOT out MATCHES "^KESTA_PLACEHOLDER line 0 section Line placeholder N: "
     OR NOT text MATCHES "client line 7")
    message(FATAL_ERROR "the C client's hooks (${rc}): ${out}${err}; file: ${text}")
  endif()
endif()

# The installed command finds the installed library by itself (no
# LD_LIBRARY_PATH) and runs the invoice example as a user would.
if(EXISTS ${prefix}/bin/kesta)
  get_filename_component(source_dir ${CLIENT_DIR}/../../.. ABSOLUTE)
  run(env -u LD_LIBRARY_PATH ${prefix}/bin/kesta --version)
  run(env -u LD_LIBRARY_PATH ${prefix}/bin/kesta run ${source_dir}/examples/invoice/invoice.fmt
      ${source_dir}/examples/invoice/invoice.json -o ${WORK_DIR}/invoice.txt)
  file(READ ${WORK_DIR}/invoice.txt got HEX)
  file(READ ${source_dir}/tests/tools/expected/invoice.txt want HEX)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "the installed kesta wrote another invoice")
  endif()

  # A PDF takes the installed library's Qt module.
  set(pdf ${WORK_DIR}/invoice.pdf)
  run(env -u LD_LIBRARY_PATH ${prefix}/bin/kesta run ${source_dir}/examples/invoice/invoice.fmt
      ${source_dir}/examples/invoice/invoice.json --pdf ${pdf})
  file(READ ${pdf} head LIMIT 5)
  if(NOT head MATCHES "^%PDF-")
    message(FATAL_ERROR "the installed kesta wrote no PDF")
  endif()

  # Without the module the PDF fails, saying why, and text output still works.
  file(RENAME ${module} ${module}.away)
  execute_process(COMMAND env -u LD_LIBRARY_PATH ${prefix}/bin/kesta run
                    ${source_dir}/examples/invoice/invoice.fmt
                    ${source_dir}/examples/invoice/invoice.json --pdf ${WORK_DIR}/missing.pdf
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  run(env -u LD_LIBRARY_PATH ${prefix}/bin/kesta run ${source_dir}/examples/invoice/invoice.fmt
      ${source_dir}/examples/invoice/invoice.json -o ${WORK_DIR}/invoice2.txt)
  file(RENAME ${module}.away ${module})
  if(NOT rc EQUAL 1 OR EXISTS ${WORK_DIR}/missing.pdf OR NOT out MATCHES "libkesta-qt\\.so")
    message(FATAL_ERROR "kesta without its Qt module (${rc}): ${out}")
  endif()
endif()
