# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages of the build, unpacks them into a scratch root
# as dpkg would lay them out, and builds and runs the outside clients
# against that root; lintian, when installed, must find no error in them.
file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_steps.cmake)

run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/pkg)
set(debs)
foreach(name libkesta${SOVERSION} libkesta-dev kesta)
  file(GLOB deb ${WORK_DIR}/pkg/${name}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no package ${name} was made")
  endif()
  list(APPEND debs ${deb})
  run(dpkg-deb -x ${deb} ${root})
  if(NOT EXISTS ${root}/usr/share/doc/${name}/copyright)
    message(FATAL_ERROR "${name} has no usr/share/doc/${name}/copyright")
  endif()
endforeach()
# The guides go with the packages whose users read them.
foreach(guide kesta/command.md libkesta-dev/cpp-guide.md libkesta-dev/format-file.md)
  if(NOT EXISTS ${root}/usr/share/doc/${guide})
    message(FATAL_ERROR "the packages hold no usr/share/doc/${guide}")
  endif()
endforeach()

lintian_clean("the packages" ${debs})

# The layout a distribution expects: the header under include/kesta, the
# Qt module in the library's private folder with its SONAME, compressed
# manual pages, and no RUNPATH in anything.
if(NOT EXISTS ${root}/usr/include/kesta/KESTA.h OR NOT EXISTS ${root}/usr/include/kesta/kesta_version.h
   OR EXISTS ${root}/usr/include/KESTA.h)
  message(FATAL_ERROR "the headers are not under usr/include/kesta")
endif()
file(GLOB module ${root}/usr/lib/kesta/libkesta-qt.so.* ${root}/usr/lib/*/kesta/libkesta-qt.so.*)
file(GLOB library ${root}/usr/lib/libkesta.so.*.* ${root}/usr/lib/*/libkesta.so.*.*)
if(NOT module OR NOT library)
  message(FATAL_ERROR "the library or its module is missing (${library}; ${module})")
endif()
foreach(page man1/kesta.1.gz man5/kesta-format.5.gz)
  if(NOT EXISTS ${root}/usr/share/man/${page})
    message(FATAL_ERROR "the package has no usr/share/man/${page}")
  endif()
endforeach()
foreach(elf ${root}/usr/bin/kesta ${library} ${module})
  execute_process(COMMAND readelf -d ${elf} OUTPUT_VARIABLE dyn)
  if(dyn MATCHES "R(UN)?PATH")
    message(FATAL_ERROR "${elf} carries a search path:\n${dyn}")
  endif()
endforeach()
execute_process(COMMAND readelf -d ${module} OUTPUT_VARIABLE dyn)
if(NOT dyn MATCHES "SONAME\\)[^\n]*\\[libkesta-qt\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "the Qt module has no SONAME libkesta-qt.so.${SOVERSION}")
endif()

# The clients, built against the unpacked root: the CMake package and the
# pkg-config file lead them to <KESTA.h> under include/kesta.
run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/cmake-client
    -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-client)
file(GLOB pcdirs ${root}/usr/lib/pkgconfig ${root}/usr/lib/*/pkgconfig)
execute_process(COMMAND env PKG_CONFIG_PATH=${pcdirs} pkg-config --cflags --libs kesta
                OUTPUT_VARIABLE pc RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT pc MATCHES "include/kesta")
  message(FATAL_ERROR "pkg-config: ${pc}")
endif()
separate_arguments(pc UNIX_COMMAND "${pc}")
run(${CXX} -std=c++20 ${CLIENT_DIR}/client.cpp -o ${WORK_DIR}/pc-client ${pc})

# Moved away from /usr, the library still finds its module beside itself.
get_filename_component(libdir ${library} DIRECTORY)
foreach(client ${WORK_DIR}/cmake-client/client ${WORK_DIR}/pc-client)
  run(env LD_LIBRARY_PATH=${libdir} ${client} ${CLIENT_DIR}/client.fmt ${WORK_DIR}/out.txt)
  file(READ ${WORK_DIR}/out.txt text)
  if(NOT text MATCHES "client line 7")
    message(FATAL_ERROR "${client} wrote: ${text}")
  endif()
endforeach()
run(env LD_LIBRARY_PATH=${libdir} QT_QPA_PLATFORM=offscreen ${WORK_DIR}/cmake-client/qt_client
    ${CLIENT_DIR}/spool.fmt ${WORK_DIR}/qt_client.pdf)
file(READ ${WORK_DIR}/qt_client.pdf head LIMIT 5)
if(NOT head MATCHES "^%PDF-")
  message(FATAL_ERROR "the Qt client of the packages wrote no PDF")
endif()
