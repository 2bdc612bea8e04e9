# quarvelin_fuzz_target(name INPUT file-name SOURCES ... TRACED ... LINKS ...) makes a libFuzzer
# program of the shared harness and the target's SOURCES (its FuzzInputFile), linked to LINKS;
# each input is written to a file named INPUT. The TRACED sources (paths from the project root)
# are compiled again, in the calling folder only, with coverage tracing, so that the fuzzer
# sees which paths an input takes. libFuzzer's runtime comes from clang: without it, nothing
# is made.
include_guard(GLOBAL)

function(quarvelin_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "INPUT" "SOURCES;TRACED;LINKS")
  find_program(QUARVELIN_CLANG clang)
  if(NOT QUARVELIN_CLANG)
    return()
  endif()
  execute_process(COMMAND ${QUARVELIN_CLANG} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE libfuzzer OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${libfuzzer}")
    return()
  endif()
  list(TRANSFORM F_TRACED PREPEND ${PROJECT_SOURCE_DIR}/)
  add_executable(${name} ${F_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzzharness.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/tempfolder.cpp ${F_TRACED})
  set_source_files_properties(${F_TRACED} PROPERTIES COMPILE_OPTIONS "-fsanitize-coverage=trace-pc")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QUARVELIN_FUZZ_TARGET="${name}" QUARVELIN_FUZZ_INPUT="${F_INPUT}")
  target_link_libraries(${name} PRIVATE ${F_LINKS} ${libfuzzer} Threads::Threads)
  target_link_options(${name} PRIVATE -Wl,--wrap=__sanitizer_cov_trace_pc)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
