# Project-wide compile settings and helpers.

add_library(qv70_options INTERFACE)
target_compile_options(qv70_options INTERFACE -Wall -Wextra -Wshadow=local -Wno-missing-field-initializers)
if(QV70_WERROR)
  target_compile_options(qv70_options INTERFACE -Werror)
endif()
# GCC 12 at -O2 and above reports false overlaps inside std::string's own
# copies (GCC bug 105651); the warning is kept for compilers without it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qv70_options INTERFACE -Wno-restrict)
endif()
if(QV70_SANITIZE)
  target_compile_options(qv70_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(qv70_options INTERFACE -fsanitize=address,undefined)
endif()
if(QV70_SANITIZE_THREAD)
  if(QV70_SANITIZE)
    message(FATAL_ERROR "QV70_SANITIZE_THREAD cannot be combined with QV70_SANITIZE")
  endif()
  target_compile_options(qv70_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qv70_options INTERFACE -fsanitize=thread)
endif()

# qv70_target(<target>): the project's warnings and sanitizers for one target.
function(qv70_target target)
  target_link_libraries(${target} PRIVATE qv70_options)
endfunction()

# qv70_module(<target> SOURCES ...): a loadable module named exactly <target>
# plus the platform suffix (no "lib" prefix), placed next to the programs.
function(qv70_module target)
  cmake_parse_arguments(M "" "" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  qv70_target(${target})
endfunction()

# qv70_test(<name> SOURCES ... [LIBS ...] [DEFS ...] [LABELS ...] [GUI]): one
# GoogleTest program, its cases registered with CTest.  Paths of built programs
# reach a test as compile definitions (DEFS "QV70_CLI=\"$<TARGET_FILE:qv70>\"");
# QV70_TEST_TMP names a scratch folder inside the build tree.  GUI tests run on
# Qt's offscreen platform.
function(qv70_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;DEFS;LABELS" ${ARGN})
  if(T_GUI AND NOT QV70_GUI)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${T_DEFS} QV70_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp")
  qv70_target(${name})
  # An empty LABELS value would swallow the next property name.
  set(props "")
  if(T_GUI)
    # One variable only: discovered tests cannot carry a list of them.
    list(APPEND props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS gui)
  elseif(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
