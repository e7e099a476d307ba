# SPDX-License-Identifier: Apache-2.0
# Runs one example to pdf:FILE and reads the text of the pages back.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(pdf ${WORK_DIR}/out.pdf)
if(EXAMPLE STREQUAL "spool_pdf")
  set(args ${EXAMPLES_DIR}/spool_pdf/prices.fmt pdf:${pdf})
  # 40 articles, 26 a page; the second page's footer and last article.
  set(want "Price list +page +1" "page +2" "Article 040 +100\\.00" "- +2 -")
elseif(EXAMPLE STREQUAL "sales_app")
  # The preview opens in the application; its Print item makes the PDF.
  set(args ${EXAMPLES_DIR}/sales_app/sales.fmt pdf:${pdf} --unattended)
  set(want "Monthly sales +page +3" "Central 6 +97 +4170\\.75" "Total +81078\\.75")
endif()
execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out TIMEOUT 100)
if(NOT rc EQUAL 0 OR NOT EXISTS ${pdf})
  message(FATAL_ERROR "${EXAMPLE} (${rc}) made no PDF:\n${out}")
endif()
execute_process(COMMAND ${PDFTOTEXT} -layout ${pdf} - OUTPUT_VARIABLE text RESULT_VARIABLE rc)
foreach(pattern ${want})
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "the pages of ${EXAMPLE} lack \"${pattern}\":\n${text}")
  endif()
endforeach()
