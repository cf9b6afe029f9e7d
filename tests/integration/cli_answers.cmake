# The front end's answers through the built program. Their screens show the
# build's version text, so they carry the label "version" too and also run in
# the build with an empty version.
add_executable(cli_answers_tests cli_answers_test.cpp)
target_link_libraries(cli_answers_tests PRIVATE wendrake_test_support GTest::gtest_main)
target_include_directories(cli_answers_tests PRIVATE ${PROJECT_BINARY_DIR}/src/generated)
gtest_discover_tests(cli_answers_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
# Two labels do not pass through the discovery's properties (it splits them
# at the semicolon), so a script that ctest reads after the discovered tests
# sets them.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/cli_answers_labels.cmake)
