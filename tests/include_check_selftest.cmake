# The include check refuses a faulty fixture tree with exactly the faults it holds, one line
# each. Run as: cmake -DCHECK=<include_check.cmake> -DFIXTURE=<tree with libraries.cmake and
# expected_faults.txt> -P this file.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DTABLE=${FIXTURE}/libraries.cmake -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "The include check passed a faulty tree:\n${output}")
endif()
file(STRINGS ${FIXTURE}/expected_faults.txt expected)
string(REGEX MATCHALL "[^\n]*( includes | sits in )[^\n]*" found "${output}")
list(TRANSFORM found STRIP)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  list(JOIN expected "\n  " expectedText)
  message(FATAL_ERROR "The include check should report:\n  ${expectedText}\nIt said:\n${output}")
endif()
list(LENGTH found count)
message(STATUS "The include check refuses the faulty tree with its ${count} faults")
