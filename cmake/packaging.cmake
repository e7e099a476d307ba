# SPDX-License-Identifier: Apache-2.0
# Debian packages of the install's components (`make package`, or cpack -G
# DEB in a build tree): libkesta1, libkesta-dev, kesta and python3-kesta.
# Made from a tree configured with CMAKE_INSTALL_PREFIX=/usr they follow the
# multiarch layout (the prefix whatever the tree's) and carry no RUNPATH.
set(KESTA_MAINTAINER "KESTA developers <kesta@lists.example.org>")
set(KESTA_HOMEPAGE "https://kesta.example.org")
set(KESTA_DEB_RELEASE 1)
set(KESTA_DEB_VERSION ${PROJECT_VERSION}-${KESTA_DEB_RELEASE})
# SOURCE_DATE_EPOCH, when set, makes the date (and so the packages) repeatable.
string(TIMESTAMP KESTA_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(KESTA_DEB_runtime libkesta${PROJECT_VERSION_MAJOR})
set(KESTA_DEB_dev libkesta-dev)
set(KESTA_DEB_tool kesta)
set(KESTA_DEB_python python3-kesta)

# The guides of docs/, each in the doc folder of the package whose users
# read it (docs/README.md); the contributors' guide stays in the source tree.
set(KESTA_GUIDES_runtime)
set(KESTA_GUIDES_dev cpp-guide.md format-file.md abi.md performance.md)
set(KESTA_GUIDES_tool command.md)
list(APPEND KESTA_GUIDES_tool serve.md)  # kesta serve, the print service
set(KESTA_GUIDES_python python.md)

find_program(KESTA_GZIP gzip)
foreach(component runtime dev tool python)
  set(KESTA_DEB_PACKAGE ${KESTA_DEB_${component}})
  set(docdir ${PROJECT_BINARY_DIR}/debian/${KESTA_DEB_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${docdir}/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${docdir}/changelog.Debian @ONLY)
  set(docs ${docdir}/copyright)
  if(KESTA_GZIP)
    # -n: no name nor time stamp inside, as Debian wants.
    execute_process(COMMAND ${KESTA_GZIP} -9nf -k ${docdir}/changelog.Debian)
    list(APPEND docs ${docdir}/changelog.Debian.gz)
  endif()
  foreach(guide IN LISTS KESTA_GUIDES_${component})
    list(APPEND docs ${PROJECT_SOURCE_DIR}/docs/${guide})
  endforeach()
  install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KESTA_DEB_PACKAGE}
    COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME kesta)
set(CPACK_PACKAGE_VENDOR "The KESTA developers")
set(CPACK_PACKAGE_CONTACT "${KESTA_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime dev tool python)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KESTA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# shlibs, and the ldconfig trigger, for the library's package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# The command's library is found in the runtime's staging folder beside its
# own (dpkg-shlibdeps runs in the component's folder); the version it needs
# is stated below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})

# Each description's first line is its package's summary, the rest the
# long text (CPack indents it for the control file).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KESTA_DEB_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "KESTA report printing library
KESTA prints reports laid out by a format description file: page header,
body and footer sections with placeholders, to a file, straight to a
printer, or through a spool with a preview.

This package holds the shared library and its Qt module.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KESTA_DEB_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${KESTA_DEB_runtime} (= ${KESTA_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "KESTA report printing library - development files
KESTA prints reports laid out by a format description file: page header,
body and footer sections with placeholders, to a file, straight to a
printer, or through a spool with a preview.

This package holds the headers, the pkg-config file, the CMake package
and the C++ guide with the format file reference.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${KESTA_DEB_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${KESTA_DEB_runtime} (= ${KESTA_DEB_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "KESTA report printing - command line
kesta runs, checks and prints KESTA reports from a format description file
and a data file, to text, PDF, PNG or a printer.

This package holds the command, its manual pages and its guide.")

# The Python module: ctypes over the runtime's library, no code of its own
# to compile, so one package for every architecture and python3.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${KESTA_DEB_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${KESTA_DEB_runtime} (>= ${KESTA_DEB_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "KESTA report printing - Python module
KESTA prints reports laid out by a format description file: page header,
body and footer sections with placeholders, to a file, straight to a
printer, or through a spool with a preview.

This package holds the module kesta for Python 3: kesta.run() over rows
of any iterable, reports of hooks as subclasses of kesta.Report, with
type stubs and its guide.")

include(CPack)
