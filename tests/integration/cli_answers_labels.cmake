# Read by ctest after the tests of cli_answers_tests were discovered.
if(cli_answers_tests_TESTS)
  set_tests_properties(${cli_answers_tests_TESTS} PROPERTIES LABELS "integration;version")
endif()
