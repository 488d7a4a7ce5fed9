# qv_test(<name> LABELS <label>... SOURCES <file>... [LIBS <target>...] [TIMEOUT <seconds>])
# One GoogleTest executable; every test case in it becomes a CTest test with the labels.
find_package(GTest REQUIRED)
include(GoogleTest)

function(qv_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  # Labels are set after discovery: passed through gtest_discover_tests, a list
  # of several labels loses all but the first.
  set(extra "")
  if(ARG_TIMEOUT)
    set(extra " TIMEOUT ${ARG_TIMEOUT}")
  endif()
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_script}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\"${extra})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()
