# qv70_libfuzzer(<name> LIBRARY <lib> SOURCES <fuzz sources...> CORPUS <dir> RUNS <n>)
#
# A libFuzzer program built with clang (the project's compiler may be GCC):
# the fuzz sources plus every source of <lib>, a static library that needs
# nothing but the C++ library, with address and undefined-behaviour
# sanitizers. A CTest test runs it for <n> inputs from a fixed seed, new
# inputs going to a scratch folder so the seed corpus <dir> stays as it is.
# Without clang and its libFuzzer runtime nothing is added (the seed corpus
# should still be replayed by an ordinary test).
include_guard(GLOBAL)

find_program(QV70_CLANGXX NAMES clang++ clang++-14)
if(QV70_CLANGXX AND NOT DEFINED QV70_LIBFUZZER_WORKS)
  set(probe ${CMAKE_BINARY_DIR}/libfuzzer-probe)
  file(WRITE ${probe}.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${QV70_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
                  RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(probe_rc EQUAL 0)
    set(QV70_LIBFUZZER_WORKS ON CACHE INTERNAL "clang with libFuzzer is usable")
  else()
    set(QV70_LIBFUZZER_WORKS OFF CACHE INTERNAL "clang with libFuzzer is usable")
  endif()
endif()
if(NOT QV70_LIBFUZZER_WORKS)
  message(STATUS "libFuzzer: clang++ with libFuzzer not found, fuzz targets skipped")
endif()

function(qv70_libfuzzer name)
  cmake_parse_arguments(F "" "LIBRARY;CORPUS;RUNS" "SOURCES" ${ARGN})
  if(NOT QV70_LIBFUZZER_WORKS)
    return()
  endif()
  get_target_property(lib_dir ${F_LIBRARY} SOURCE_DIR)
  get_target_property(lib_sources ${F_LIBRARY} SOURCES)
  get_target_property(lib_includes ${F_LIBRARY} INCLUDE_DIRECTORIES)
  list(TRANSFORM lib_sources PREPEND ${lib_dir}/)
  list(TRANSFORM lib_includes PREPEND -I)
  file(GLOB lib_headers ${lib_dir}/*.h)
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${QV70_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${lib_includes} ${F_SOURCES} ${lib_sources} -o ${out}
    DEPENDS ${F_SOURCES} ${lib_sources} ${lib_headers}
    COMMENT "Building libFuzzer target ${name} with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  add_test(NAME ${name}.ShortRun
           COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$2\" -seed=1 -runs=$3 -max_len=4096 \"$1\" \"$4\""
                   sh ${work} ${out} ${F_RUNS} ${F_CORPUS})
  set_tests_properties(${name}.ShortRun PROPERTIES LABELS fuzz)
endfunction()
