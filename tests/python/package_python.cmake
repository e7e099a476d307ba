# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages of the build, unpacks python3-kesta and the
# runtime it depends on into a scratch root, checks the package (its
# dependency, its layout, lintian when installed) and runs the Python
# tests against that root alone.
file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_steps.cmake)

run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/pkg)
file(GLOB python_deb ${WORK_DIR}/pkg/python3-kesta_*_all.deb)
file(GLOB runtime_deb ${WORK_DIR}/pkg/libkesta${SOVERSION}_*.deb)
if(NOT python_deb OR NOT runtime_deb)
  message(FATAL_ERROR "no python3-kesta (all) or libkesta${SOVERSION} package was made")
endif()
execute_process(COMMAND dpkg-deb -f ${python_deb} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "python3" OR NOT depends MATCHES "libkesta${SOVERSION} \\(>= ")
  message(FATAL_ERROR "python3-kesta depends on: ${depends}")
endif()
foreach(deb ${runtime_deb} ${python_deb})
  run(dpkg-deb -x ${deb} ${root})
endforeach()
set(site ${root}/usr/lib/python3/dist-packages)
foreach(file kesta/__init__.py kesta/__init__.pyi kesta/py.typed)
  if(NOT EXISTS ${site}/${file})
    message(FATAL_ERROR "python3-kesta has no usr/lib/python3/dist-packages/${file}")
  endif()
endforeach()
foreach(file copyright changelog.Debian.gz python.md)
  if(NOT EXISTS ${root}/usr/share/doc/python3-kesta/${file})
    message(FATAL_ERROR "python3-kesta has no usr/share/doc/python3-kesta/${file}")
  endif()
endforeach()

lintian_clean(python3-kesta ${python_deb})

# Nothing of the build tree: the module of the root, its library found by
# name on the root's library folder as the loader finds it under /usr.
file(GLOB library ${root}/usr/lib/libkesta.so.${SOVERSION} ${root}/usr/lib/*/libkesta.so.${SOVERSION})
get_filename_component(libdir "${library}" DIRECTORY)
set(env env -u KESTA_LIBRARY PYTHONPATH=${site} LD_LIBRARY_PATH=${libdir}
  QT_QPA_PLATFORM=offscreen PYTHONDONTWRITEBYTECODE=1)
execute_process(COMMAND ${env} ${PYTHON} -c "import kesta; print(kesta.__file__)"
  OUTPUT_VARIABLE where RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT where MATCHES "^${site}/kesta/")
  message(FATAL_ERROR "kesta was not imported from the package (${rc}): ${where}${err}")
endif()
run(${env} ${PYTHON} -m pytest -q -p no:cacheprovider ${TESTS})
