# Helpers every folder uses to declare its targets with the project's warnings and test wiring.

function(suite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

# suite_library(NAME [SHARED_NAME file] SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# SHARED_NAME makes a shared library lib<file>.so: for layers that keep process-wide state (the
# window registry, the renderers' exit lock) which a program and a library it loads must share,
# so each process holds one copy. The static libraries linked into it stay hidden inside it.
# Fuzz builds link no shared library of their own (their instrumentation is not linked into one).
function(suite_library name)
  cmake_parse_arguments(A "" "SHARED_NAME" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(A_SHARED_NAME AND NOT SUITE_FUZZ)
    add_library(${name} SHARED ${A_SOURCES})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_SHARED_NAME})
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  suite_warnings(${name})
endfunction()

# suite_executable(NAME SOURCES ... [DEPS ...])
function(suite_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  suite_warnings(${name})
endfunction()

# Sanitizer builds run several times slower; their presets scale every test's time limit.
set(SUITE_TIMEOUT_SCALE 1 CACHE STRING "Factor on every test's time limit")

# suite_test(NAME SOURCES ... [DEPS ...] [NETNS | XSCREEN] [TIMEOUT s])
# Plain tests are discovered case by case. NETNS tests run as one process inside a private
# network namespace (testing/harness/run-in-netns.sh); they carry the CTest label "netns".
# XSCREEN tests run as one process on a virtual X screen of their own with real pointer and key
# events (testing/harness/run-on-x-screen.sh); they carry the label "xscreen".
# Tests that load Qt carry the label "qt" (found at the end of configuring, see
# suite_label_qt_tests): ThreadSanitizer cannot see Qt's own synchronisation, so CI runs the
# tsan suite without them (ctest -LE qt).
function(suite_test name)
  cmake_parse_arguments(A "NETNS;XSCREEN" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${SUITE_TIMEOUT_SCALE}")
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} suite_test_main GTest::gtest GTest::gmock)
  suite_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SUITE_TEST_TARGETS ${name})
  set(loads_qt "$<BOOL:$<TARGET_PROPERTY:${name},SUITE_LOADS_QT>>")
  if(A_NETNS)
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/testing/harness/run-in-netns.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "netns$<${loads_qt}:$<SEMICOLON>qt>"
      SKIP_RETURN_CODE 77 TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  elseif(A_XSCREEN)
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/testing/harness/run-on-x-screen.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "xscreen;qt" SKIP_RETURN_CODE 77
      TIMEOUT ${A_TIMEOUT})
  else()
    # The label pair is one generator expression, so a test without Qt gets no LABELS at all.
    # Listing the cases starts the program, which takes seconds under the sanitizers.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        "$<${loads_qt}:LABELS$<SEMICOLON>qt>")
  endif()
endfunction()

# Whether a target loads Qt: it, anything it links, or a program it depends on (a test's helper
# program) links a Qt library.
function(suite_target_loads_qt target result)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt[0-9]*::")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(linked ${item} ${property})
      if(linked)
        list(APPEND pending ${linked})
      endif()
    endforeach()
  endwhile()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# Run once all folders are read: marks the tests that load Qt, and gathers the others in the
# target suite_tests_without_qt (what the tsan suite in CI builds); suite_tests gathers every
# test with what it runs (what the asan suite builds).
function(suite_label_qt_tests)
  get_property(tests GLOBAL PROPERTY SUITE_TEST_TARGETS)
  if(NOT tests)
    return()
  endif()
  add_custom_target(suite_tests_without_qt)
  add_custom_target(suite_tests)
  add_dependencies(suite_tests ${tests})
  foreach(test ${tests})
    suite_target_loads_qt(${test} loads_qt)
    if(loads_qt)
      set_property(TARGET ${test} PROPERTY SUITE_LOADS_QT TRUE)
    else()
      add_dependencies(suite_tests_without_qt ${test})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL suite_label_qt_tests)

# suite_fuzzer(NAME SOURCES ... [DEPS ...]): a libFuzzer target, built only with SUITE_FUZZ.
function(suite_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY SUITE_FUZZERS ${name})
endfunction()
