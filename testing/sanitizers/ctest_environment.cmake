# The sanitizers' run-time settings for every test. CTest reads this file before it lists or runs
# any test, so plain ctest, the test presets and the listing of test cases all run with it, and
# programs a test starts inherit it. Each sanitizer gets its own suppression file here (entries
# only for code in uninstrumented system libraries); options already in the environment come
# after ours and win.
function(suite_sanitizer_environment variable options)
  if("$ENV{${variable}}" STREQUAL "")
    set(ENV{${variable}} "${options}")
  else()
    set(ENV{${variable}} "${options}:$ENV{${variable}}")
  endif()
endfunction()

set(suite_sanitizer_dir "${CMAKE_CURRENT_LIST_DIR}")
suite_sanitizer_environment(ASAN_OPTIONS "detect_leaks=1:check_initialization_order=1")
suite_sanitizer_environment(LSAN_OPTIONS "suppressions=${suite_sanitizer_dir}/lsan.supp")
suite_sanitizer_environment(UBSAN_OPTIONS
  "print_stacktrace=1:halt_on_error=1:suppressions=${suite_sanitizer_dir}/ubsan.supp")
suite_sanitizer_environment(TSAN_OPTIONS
  "second_deadlock_stack=1:suppressions=${suite_sanitizer_dir}/tsan.supp")
