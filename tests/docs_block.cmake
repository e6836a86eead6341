# A document's code block is a program's own output:
#
#   cmake -DPROGRAM=EXE -DARGUMENTS="--help" -DDOCUMENT=FILE.md -DBLOCK=NAME -P docs_block.cmake
#
# The block is the code between "<!-- begin NAME -->" and "<!-- end NAME -->"
# (indented by four spaces, as Markdown shows code); it must equal what
# PROGRAM ARGUMENTS prints on standard output, blank lines at either end
# aside, and the program must end with status 0.
foreach(variable PROGRAM DOCUMENT BLOCK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "docs_block.cmake: -D${variable}=... is missing")
  endif()
endforeach()
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
execute_process(COMMAND "${PROGRAM}" ${arguments} OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} ended with status ${status}")
endif()

file(READ "${DOCUMENT}" text)
set(begin "<!-- begin ${BLOCK} -->\n")
set(end "\n<!-- end ${BLOCK} -->")
string(FIND "${text}" "${begin}" first)
string(FIND "${text}" "${end}" last)
if(first EQUAL -1 OR last EQUAL -1 OR last LESS first)
  message(FATAL_ERROR "${DOCUMENT} has no block \"${BLOCK}\" between <!-- begin ${BLOCK} --> and <!-- end ${BLOCK} -->")
endif()
string(LENGTH "${begin}" begin_length)
math(EXPR first "${first} + ${begin_length}")
math(EXPR length "${last} - ${first}")
string(SUBSTRING "${text}" ${first} ${length} block)
# Every line of code is indented by four spaces; blank lines may be empty.
string(REGEX MATCH "(^|\n)[^\n ][^\n]*|(^|\n) ? ? ?[^\n ][^\n]*" unindented "${block}")
if(unindented)
  message(FATAL_ERROR "${DOCUMENT}: a line of block \"${BLOCK}\" is not indented by four spaces:${unindented}")
endif()
string(REGEX REPLACE "(^|\n)    " "\\1" block "${block}")
string(REGEX REPLACE "^\n+" "" block "${block}")
string(REGEX REPLACE "\n+$" "" block "${block}")
string(REGEX REPLACE "\n+$" "" printed "${printed}")
if(NOT block STREQUAL printed)
  message(FATAL_ERROR "${DOCUMENT}: block \"${BLOCK}\" is not what ${PROGRAM} ${ARGUMENTS} prints.\n"
                      "--- the block:\n${block}\n--- the program:\n${printed}\n---")
endif()
message(STATUS "${DOCUMENT}: block \"${BLOCK}\" is what ${PROGRAM} ${ARGUMENTS} prints")
