# Helpers every folder uses to declare its targets with the project's warnings and test wiring.

function(suite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

# suite_library(NAME SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
function(suite_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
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

# suite_test(NAME SOURCES ... [DEPS ...] [NETNS] [TIMEOUT s])
# Plain tests are discovered case by case. NETNS tests run as one process inside a private
# network namespace (testing/harness/run-in-netns.sh); they carry the CTest label "netns".
function(suite_test name)
  cmake_parse_arguments(A "NETNS" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} suite_test_main GTest::gtest GTest::gmock)
  suite_warnings(${name})
  if(A_NETNS)
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/testing/harness/run-in-netns.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS netns SKIP_RETURN_CODE 77 TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# suite_fuzzer(NAME SOURCES ... [DEPS ...]): a libFuzzer target, built only with SUITE_FUZZ.
function(suite_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY SUITE_FUZZERS ${name})
endfunction()
