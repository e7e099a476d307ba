# Each manual page renders with every groff warning on and none given, as
# man(1) formats it (preconv for UTF-8, tbl), as plain text, and reads as a manual page:
# a NAME line "page - what it is" that whatis and apropos can index.  A
# table wider than the page is one of tbl's warnings.
foreach(page ${PAGES})
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${page} was not made")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${GROFF} -k -t -man -Tutf8 -ww -rLL=78n -P-cbou ${page}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page}: groff (${rc}):\n${warnings}")
  endif()
  get_filename_component(name ${page} NAME_WLE)
  if(NOT text MATCHES "NAME\n +${name} - [^\n]+")
    message(FATAL_ERROR "${page}: no NAME line for ${name}:\n${text}")
  endif()
endforeach()
