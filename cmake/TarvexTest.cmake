# tarvex_add_test(NAME name SOURCES files... [LIBS libs...] [LABELS labels...] [TIMEOUT s])
# builds one GoogleTest program and registers it with CTest, so no test program is built
# and never run. Labels sort tests for scripts/test: "gui", "system" and "package" are the
# ones its ThreadSanitizer run leaves out; every other test runs in every suite.
find_package(GTest REQUIRED)

function(tarvex_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main tarvex_options)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
