# qv70_libfuzzer(<name> LIBRARY <libs...> SOURCES <fuzz sources...> CORPUS <dir> RUNS <n>
#                [MODULE <module> MODULE_LIBRARY <static libs...>])
#
# A libFuzzer program built with clang (the project's compiler may be GCC):
# the fuzz sources plus every source of the <libs>, libraries that need
# nothing but the C and C++ libraries, with address and undefined-behaviour
# sanitizers. A CTest test runs it for <n> inputs from a fixed seed, new
# inputs going to a scratch folder so the seed corpus <dir> stays as it is.
# Without clang and its libFuzzer runtime nothing is added (the seed corpus
# should still be replayed by an ordinary test).
#
# SOURCES may name headers of the fuzz sources that are in none of the
# libraries' folders: they are not compiled, but a change to one rebuilds the
# program.
#
# MODULE names a loadable module the program loads by path (a driver): it is
# rebuilt the same way, from its sources and those of its MODULE_LIBRARY, as
# a shared object that takes the program's symbols (the program exports
# them); its path reaches the fuzz sources as <module>_MODULE.
include_guard(GLOBAL)

# Long runs may trade the address sanitizer's checks for speed: a build with
# -DQV70_FUZZ_SANITIZERS=undefined -DQV70_FUZZ_OPTIMIZATION=-O2 runs the
# driver's target over twice as many inputs an hour; what it finds is then
# repeated in the default build, which tells memory errors apart.
set(QV70_FUZZ_SANITIZERS "address,undefined" CACHE STRING "Sanitizers of the fuzz targets, besides fuzzer")
set(QV70_FUZZ_OPTIMIZATION "-O1" CACHE STRING "Optimization flag of the fuzz targets")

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

# The absolute paths of a target's C++ sources and its include folders, appended to the two lists.
# Header-only libraries it links (such as platform/shared) bring their folders too.
function(qv70_fuzz_collect target sources_var includes_var)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(target_sources ${target} SOURCES)
  get_target_property(target_includes ${target} INCLUDE_DIRECTORIES)
  if(NOT target_includes)
    set(target_includes "")
  endif()
  get_target_property(target_links ${target} LINK_LIBRARIES)
  foreach(link ${target_links})
    if(TARGET ${link})
      get_target_property(link_type ${link} TYPE)
      get_target_property(link_includes ${link} INTERFACE_INCLUDE_DIRECTORIES)
      if(link_type STREQUAL "INTERFACE_LIBRARY" AND link_includes)
        list(APPEND target_includes ${link_includes})
      endif()
    endif()
  endforeach()
  set(sources ${${sources_var}})
  foreach(source ${target_sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    if(source MATCHES "\\.cpp$")
      list(APPEND sources ${source})
    endif()
  endforeach()
  set(includes ${${includes_var}} ${dir})
  if(target_includes)
    list(APPEND includes ${target_includes})
  endif()
  # Header-only libraries it links (the platform's shared definitions) bring only include folders.
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link ${links})
    if(TARGET ${link})
      get_target_property(type ${link} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(link_includes ${link} INTERFACE_INCLUDE_DIRECTORIES)
        list(APPEND includes ${link_includes})
      endif()
    endif()
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${includes_var} ${includes} PARENT_SCOPE)
endfunction()

function(qv70_libfuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS;MODULE" "SOURCES;LIBRARY;MODULE_LIBRARY" ${ARGN})
  if(NOT QV70_LIBFUZZER_WORKS)
    return()
  endif()
  set(lib_sources "")
  set(includes "")
  foreach(lib ${F_LIBRARY})
    qv70_fuzz_collect(${lib} lib_sources includes)
  endforeach()
  set(module_sources "")
  foreach(lib ${F_MODULE} ${F_MODULE_LIBRARY})
    qv70_fuzz_collect(${lib} module_sources includes)
  endforeach()
  list(REMOVE_DUPLICATES includes)
  set(headers ${F_SOURCES})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  list(FILTER F_SOURCES EXCLUDE REGEX "\\.h$")
  foreach(dir ${includes})
    file(GLOB dir_headers ${dir}/*.h)
    list(APPEND headers ${dir_headers})
  endforeach()
  list(TRANSFORM includes PREPEND -I)
  set(flags -std=c++20 -g ${QV70_FUZZ_OPTIMIZATION} -Wall -Wextra -Wno-missing-field-initializers -Werror
            -fno-sanitize-recover=undefined)
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  set(program_options "")
  set(module_output "")
  if(F_MODULE)
    set(module_dir ${CMAKE_BINARY_DIR}/fuzz-modules/${name})
    set(module_output ${module_dir}/${F_MODULE}.so)
    # Ninja makes an output's folder itself; Make does not.
    add_custom_command(
      OUTPUT ${module_output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${module_dir}
      COMMAND ${QV70_CLANGXX} ${flags} -fsanitize=fuzzer-no-link,${QV70_FUZZ_SANITIZERS} -fPIC -shared -fvisibility=hidden
              -fvisibility-inlines-hidden ${includes} ${module_sources} -o ${module_output}
      DEPENDS ${module_sources} ${headers}
      COMMENT "Building ${F_MODULE} with clang for ${name}"
      VERBATIM)
    set(program_options -rdynamic -D${F_MODULE}_MODULE="${module_output}" -ldl -pthread)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${QV70_CLANGXX} ${flags} -fsanitize=fuzzer,${QV70_FUZZ_SANITIZERS} ${includes} ${F_SOURCES} ${lib_sources}
            ${program_options} -o ${out}
    DEPENDS ${F_SOURCES} ${lib_sources} ${headers} ${module_output}
    COMMENT "Building libFuzzer target ${name} with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  add_test(NAME ${name}.ShortRun
           COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$2\" -seed=1 -runs=$3 -max_len=4096 \"$1\" \"$4\""
                   sh ${work} ${out} ${F_RUNS} ${F_CORPUS})
  set_tests_properties(${name}.ShortRun PROPERTIES LABELS fuzz)
endfunction()
