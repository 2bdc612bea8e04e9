# Fails when a tracked .h or .cpp file is not as the root's .clang-format would write it.
# Run as: cmake -DROOT=<source tree> -DCLANG_FORMAT=<program> [-DGIT=<program>] -P this file.
# Without clang-format 14 it says so and checks nothing: the test is then reported as skipped.
cmake_minimum_required(VERSION 3.25)

if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(STATUS "clang-format not found: the format is not checked (Debian package clang-format)")
  return()
endif()
# Other versions break lines differently, so only the version the style was set with judges.
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "version 14\\.")
  string(STRIP "${version}" version)
  message(STATUS "${version}, not 14: the format is not checked")
  return()
endif()

# The tracked files; outside a git checkout, every source under the tree but its build folders.
set(files "")
if(GIT)
  execute_process(COMMAND ${GIT} ls-files -- "*.h" "*.cpp" WORKING_DIRECTORY ${ROOT}
                  RESULT_VARIABLE result OUTPUT_VARIABLE listed ERROR_QUIET)
  if(result EQUAL 0)
    string(REGEX MATCHALL "[^\n]+" files "${listed}")
  endif()
endif()
if(NOT files)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cpp)
  list(FILTER files EXCLUDE REGEX "^build[^/]*/")
endif()

# In batches, so that no command line grows past the system's limit.
set(faulty "")
list(LENGTH files count)
foreach(first RANGE 0 ${count} 100)
  list(SUBLIST files ${first} 100 batch)
  if(batch)
    execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${batch} WORKING_DIRECTORY ${ROOT}
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      string(APPEND faulty "${errors}")
    endif()
  endif()
endforeach()

if(faulty)
  # One line per file, each fault of clang-format starts "<file>:<line>:<column>: error:".
  string(REGEX MATCHALL "[^\n]+: error: code should be clang-formatted" faults "${faulty}")
  set(names "")
  foreach(fault IN LISTS faults)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:.*$" "" name "${fault}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(LENGTH names unformatted)
  list(JOIN names "\n  " nameText)
  message(FATAL_ERROR "${unformatted} of ${count} files are not formatted (run clang-format -i on them):\n"
                      "  ${nameText}")
endif()
message(STATUS "All ${count} files are formatted")
