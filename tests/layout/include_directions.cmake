# SPDX-License-Identifier: Apache-2.0
# Dependencies run one way, as the folders say.  Each folder of sources has
# a rule naming what its files may include: folders (their own files, not
# their subfolders') and single headers.  An include is resolved as the
# compiler would find it (beside the file, from the top of the tree, from
# include/), whether written "..." or <...>, bare or with a folder; what
# none of these hold is a system header.  A folder with no rule fails too,
# so that a new one gets its rule when it comes.
#   SOURCE_DIR  the tree to check
cmake_minimum_required(VERSION 3.25)
set(public_except_main
  "include/kesta_hooks.h include/kesta_error.h include/kesta_printers.h include/kesta_export.h")
# The printer back ends' doors, for the dispatcher's sources alone: a header
# of platform/ that included one would lead cups/ and direct/ into each
# other through it.
set(backend_doors platform/cups/cups_printers.h platform/direct/direct.h)
string(REPLACE ";" " " doors "${backend_doors}")
set(rules
  "format_file|format_file platform ${public_except_main}"
  "spool|spool format_file platform ${public_except_main}"
  "report|report spool format_file platform include"
  # The money words in UTF-8 go through the platform's one conversion.
  "money|money include platform/text_encoding.h"
  # The printer dispatcher (platform/printers.cpp) sees each back end's door.
  "platform|platform ${doors} ${public_except_main}"
  "platform/posix|platform/posix platform ${public_except_main}"
  # The printer back ends are siblings: platform/printers.cpp chooses
  # between them, and neither sees the other.
  "platform/cups|platform/cups platform ${public_except_main}"
  "platform/direct|platform/direct platform ${public_except_main}"
  # The Qt module sees the platform's headers and its own only.
  "platform/qt|platform/qt platform ${public_except_main}"
  "preview|preview platform/qt platform ${public_except_main}"
  # Front ends see the public headers, the format file's rules and the
  # conversions the format library carries, nothing of the engine.
  "runner|runner format_file include money/convert_print.h platform/text_encoding.h platform/int_clamp.h"
  "tools|tools runner format_file include platform/text_encoding.h platform/int_clamp.h"
  # The C interface: a front end inside the library, which keeps the
  # engine's message boxes from its jobs.
  "capi|capi runner format_file include platform/prompter.h platform/thread_state.h report/decimal_value.h"
  # The print service is a front end over the runner; the command reaches
  # it through its one entry.
  "serve|serve runner include")
# Not sources of the library or its commands.
set(not_ruled tests bench examples docs cmake scripts include)

set(ruled "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 from)
  list(GET parts 1 allowed)
  separate_arguments(allowed)
  list(APPEND ruled ${from})
  set(allowed_${from} ${allowed})
endforeach()
# The command's way into the print service.
list(APPEND allowed_tools serve/serve.h)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(bad "")
set(unruled "")
foreach(rel IN LISTS sources)
  string(REGEX MATCH "^[^/]+" top "${rel}")
  if(top IN_LIST not_ruled OR top MATCHES "^(build|\\.)" OR NOT rel MATCHES "/")
    continue()
  endif()
  get_filename_component(folder ${rel} DIRECTORY)
  if(NOT folder IN_LIST ruled)
    list(APPEND unruled ${folder})
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${rel} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(found "")
    foreach(base ${SOURCE_DIR}/${folder} ${SOURCE_DIR} ${SOURCE_DIR}/include)
      if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
        get_filename_component(found ${base}/${name} ABSOLUTE)
        break()
      endif()
    endforeach()
    if(NOT found)
      continue()  # a system header
    endif()
    file(RELATIVE_PATH target ${SOURCE_DIR} ${found})
    get_filename_component(target_folder ${target} DIRECTORY)
    if(NOT target IN_LIST allowed_${folder} AND NOT target_folder IN_LIST allowed_${folder})
      string(APPEND bad "\n  ${rel}: ${line}")
    elseif(target IN_LIST backend_doors AND NOT rel MATCHES "\\.cpp$"
           AND NOT target_folder STREQUAL folder)
      string(APPEND bad "\n  ${rel}: ${line} (a back end's door, for sources only)")
    endif()
  endforeach()
endforeach()
if(unruled)
  list(REMOVE_DUPLICATES unruled)
  string(REPLACE ";" ", " unruled "${unruled}")
  string(APPEND bad "\n  no rule for the folders ${unruled}: give each its own")
endif()
if(bad)
  message(FATAL_ERROR "includes against the direction of the folders:${bad}")
endif()
