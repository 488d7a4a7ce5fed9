# qv_test(<name> LABELS <label>... SOURCES <file>... [LIBS <target>...])
# One GoogleTest executable; every test case in it becomes a CTest test with the labels.
find_package(GTest REQUIRED)
include(GoogleTest)

function(qv_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
