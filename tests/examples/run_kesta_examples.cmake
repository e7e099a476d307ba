# SPDX-License-Identifier: Apache-2.0
# The statements and the cheque as the kesta command makes them: one PDF a
# customer with its group sums, carried-forward lines and "第 N 页 共 M 页",
# the same documents from eight threads as from one, and a run resumed from
# its manifest giving the same set; the cheque's date and amount in capitals;
# the statement's PDF on A4 inside its margins; the cheque's fields on a
# form the example draws itself.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/one ${WORK_DIR}/eight ${WORK_DIR}/pdf)
cmake_policy(SET CMP0057 NEW)
set(st ${EXAMPLES_DIR}/statements/statements.fmt ${EXAMPLES_DIR}/statements/statements.json)
function(kesta)
  execute_process(COMMAND ${KESTA} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out TIMEOUT 100)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kesta ${ARGN} (${rc}):\n${out}")
  endif()
  # A run that succeeds with -q says nothing (no warning of Qt's either,
  # when PDFs are drawn on several threads).
  if("-q" IN_LIST ARGN AND NOT out STREQUAL "")
    message(FATAL_ERROR "kesta ${ARGN} said:\n${out}")
  endif()
endfunction()
function(text_of file var)  # a GBK text file in UTF-8
  execute_process(COMMAND ${ICONV} -f GBK -t UTF-8 ${file} OUTPUT_VARIABLE text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

kesta(run ${st} --split -j 1 -o ${WORK_DIR}/one/{客户}.txt --manifest ${WORK_DIR}/one.jsonl -q)
kesta(run ${st} --split -j 8 -o ${WORK_DIR}/eight/{客户}.txt --manifest ${WORK_DIR}/eight.jsonl -q)
file(GLOB one RELATIVE ${WORK_DIR}/one ${WORK_DIR}/one/*.txt)
list(LENGTH one count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "4 statements expected, made: ${one}")
endif()
foreach(name ${one})
  file(READ ${WORK_DIR}/one/${name} a HEX)
  file(READ ${WORK_DIR}/eight/${name} b HEX)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${name} differs between -j 1 and -j 8")
  endif()
endforeach()
file(READ ${WORK_DIR}/one.jsonl m1)
file(READ ${WORK_DIR}/eight.jsonl m8)
string(REPLACE "/eight/" "/one/" m8 "${m8}")
if(NOT m1 STREQUAL m8)
  message(FATAL_ERROR "the manifests differ:\n${m1}\n${m8}")
endif()

text_of(${WORK_DIR}/one/上海东方贸易有限公司.txt text)
foreach(pattern "第  1 页 共 3 页" "第  3 页 共 3 页" "承前页 +11036\\.38" "本期 +31 笔 +合计 +23991\\.78"
                "合计大写: 贰万叁仟玖佰玖拾壹圆柒角捌分")
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "the statement lacks \"${pattern}\":\n${text}")
  endif()
endforeach()

# Interrupted after two documents: resumed, the same four.
string(REGEX MATCHALL "[^\n]+" lines "${m1}")
list(GET lines 0 l0)
list(GET lines 1 l1)
file(REMOVE_RECURSE ${WORK_DIR}/again)
file(COPY ${WORK_DIR}/one/ DESTINATION ${WORK_DIR}/again)
string(REPLACE "/one/" "/again/" l0 "${l0}")
string(REPLACE "/one/" "/again/" l1 "${l1}")
file(WRITE ${WORK_DIR}/part.jsonl "${l0}\n${l1}\n")
file(GLOB again ${WORK_DIR}/again/*.txt)
string(REGEX MATCH "again/[^\"]*\\.txt" kept0 "${l0}")
string(REGEX MATCH "again/[^\"]*\\.txt" kept1 "${l1}")
foreach(f ${again})
  if(NOT f MATCHES "${kept0}$" AND NOT f MATCHES "${kept1}$")
    file(REMOVE ${f})
  endif()
endforeach()
kesta(run ${st} --split -j 4 -o ${WORK_DIR}/again/{客户}.txt --resume ${WORK_DIR}/part.jsonl -q)
foreach(name ${one})
  file(READ ${WORK_DIR}/one/${name} a HEX)
  file(READ ${WORK_DIR}/again/${name} b HEX)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${name} differs after the run was resumed")
  endif()
endforeach()

kesta(run ${st} --split -j 8 --pdf ${WORK_DIR}/pdf/{客户}.pdf -q)
execute_process(COMMAND ${PDFTOTEXT} -layout ${WORK_DIR}/pdf/南京长江印刷有限公司.pdf -
                OUTPUT_VARIABLE text)
if(NOT text MATCHES "第 2 页 共 2 页" OR NOT text MATCHES "承前页")
  message(FATAL_ERROR "the PDF statement lacks its pages or carried-forward line:\n${text}")
endif()
# On A4, every word inside the margins of 15 mm (42.5 pt) at the sides and
# 20 mm (56.7 pt) at the top, the widest line reaching across the page.
execute_process(COMMAND ${PDFTOTEXT} -bbox ${WORK_DIR}/pdf/南京长江印刷有限公司.pdf -
                OUTPUT_VARIABLE boxes)
if(NOT boxes MATCHES "<page width=\"59[45]\\.[0-9]+\" height=\"84[12]\\.[0-9]+\"")
  message(FATAL_ERROR "the statement is not on A4:\n${boxes}")
endif()
string(REGEX MATCHALL "xMin=\"[0-9]+" lefts "${boxes}")
string(REGEX MATCHALL "xMax=\"[0-9]+" rights "${boxes}")
string(REGEX MATCHALL "yMin=\"[0-9]+" tops "${boxes}")
set(widest 0)
foreach(x ${lefts})
  string(REGEX REPLACE ".*\"" "" x "${x}")
  if(x LESS 42)
    message(FATAL_ERROR "a word of the statement stands in the left margin (x ${x} pt)")
  endif()
endforeach()
foreach(x ${rights})
  string(REGEX REPLACE ".*\"" "" x "${x}")
  if(x GREATER 553)
    message(FATAL_ERROR "a word of the statement runs into the right margin (x ${x} pt)")
  endif()
  if(x GREATER widest)
    set(widest ${x})
  endif()
endforeach()
foreach(y ${tops})
  string(REGEX REPLACE ".*\"" "" y "${y}")
  if(y LESS 56)
    message(FATAL_ERROR "a word of the statement stands in the top margin (y ${y} pt)")
  endif()
endforeach()
if(widest LESS 500)
  message(FATAL_ERROR "the statement is not fitted to the page: its widest line ends at ${widest} pt")
endif()

kesta(run ${EXAMPLES_DIR}/cheque/cheque.fmt ${EXAMPLES_DIR}/cheque/cheque.json
      -o ${WORK_DIR}/cheque.txt)
text_of(${WORK_DIR}/cheque.txt text)
foreach(pattern "贰零贰陆年壹拾贰月贰拾伍日" "壹万陆仟肆佰零玖圆零贰分" "贰零贰陆年零壹月壹拾伍日"
                "壹仟陆佰捌拾圆零叁角贰分" "贰零贰陆年零壹拾月零贰拾日" "壹拾万柒仟圆零伍角叁分")
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "the cheques lack \"${pattern}\":\n${text}")
  endif()
endforeach()

# The cheques on their pre-printed form: the example draws the blank form
# (its rules and labels) as a page image, then fills the cheques in over it.
kesta(run ${EXAMPLES_DIR}/cheque/blank_form.fmt ${EXAMPLES_DIR}/cheque/blank_form.json
      --png ${WORK_DIR}/form -q)
kesta(run ${EXAMPLES_DIR}/cheque/cheque_form.fmt ${EXAMPLES_DIR}/cheque/cheque.json
      --pdf ${WORK_DIR}/cheque_form.pdf --background ${WORK_DIR}/form-0001.png -q)
execute_process(COMMAND ${PDFIMAGES} -list ${WORK_DIR}/cheque_form.pdf OUTPUT_VARIABLE images)
string(REGEX MATCHALL "\n +[123] +[0-9]+ +image +1122 +295 " pages "${images}")
list(LENGTH pages count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "each of the 3 cheques should lie on the form of 190 x 50 mm:\n${images}")
endif()
execute_process(COMMAND ${PDFTOTEXT} -layout ${WORK_DIR}/cheque_form.pdf - OUTPUT_VARIABLE text)
# The values are text over the form; its labels are in the image only.
if(NOT text MATCHES "壹万陆仟肆佰零玖圆零贰分" OR NOT text MATCHES "16409\\.02"
   OR text MATCHES "收款人")
  message(FATAL_ERROR "the cheques on the form should hold the values alone as text:\n${text}")
endif()
