# tarvex_add_test(NAME name SOURCES files... [LIBS libs...] [LABELS labels...] [TIMEOUT s])
# builds one GoogleTest program, linked with the shared helpers (tests/support), and
# registers it with CTest, so no test program is built and never run. Labels sort tests
# for scripts/test: "gui", "system" and "package" are the ones its ThreadSanitizer run
# leaves out; "wine" (the Windows programs under Wine, driven from Linux) runs only in
# scripts/test-windows; every other test runs in every suite.
# tarvex_add_test_folder(PREFIX p LIBS libs... [TIMEOUT s]) makes one test program of each
# *_test.cpp in the calling folder, named p_<file>: *_posix_test.cpp only on Linux,
# *_win_test.cpp only on Windows.
# What a build leaves out is named, with the reason, in excluded-tests.txt of the build
# folder, so that no test goes missing unseen: a POSIX test program's reason is the first
# line of its source ("// Linux only: ...").
find_package(GTest REQUIRED)

set(TARVEX_EXCLUDED_TESTS ${CMAKE_BINARY_DIR}/excluded-tests.txt)
file(WRITE ${TARVEX_EXCLUDED_TESTS} "")

function(tarvex_note_excluded_test what reason)
  file(APPEND ${TARVEX_EXCLUDED_TESTS} "${what}: ${reason}\n")
endfunction()

function(tarvex_add_test_folder)
  cmake_parse_arguments(T "" "PREFIX;TIMEOUT" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${_tests})
    get_filename_component(name ${src} NAME_WE)
    if(name MATCHES "_win_test$" AND NOT WIN32)
      continue()
    endif()
    if(name MATCHES "_posix_test$" AND WIN32)
      file(STRINGS ${src} _first LIMIT_COUNT 1)
      string(REGEX REPLACE "^// *" "" _first "${_first}")
      tarvex_note_excluded_test(${T_PREFIX}_${name} "${_first}")
      continue()
    endif()
    tarvex_add_test(NAME ${T_PREFIX}_${name} SOURCES ${src} LIBS ${T_LIBS} TIMEOUT ${T_TIMEOUT})
  endforeach()
endfunction()

function(tarvex_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # Tests read the tree whole (a library's port folder, tests/ helpers), not only what the
  # libraries they link expose.
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarvex_test_support GTest::gtest
                        GTest::gtest_main tarvex_options)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
