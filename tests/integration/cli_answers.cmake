# The front end's answers through the built program. Their screens show the
# build's version text, so they carry the label "version" too and also run in
# the build with an empty version.
add_executable(cli_answers_tests
  harness.cpp
  integration_fixture.cpp
  cli_answers_test.cpp
)
target_link_libraries(cli_answers_tests PRIVATE wendrake_flags GTest::gtest GTest::gtest_main)
target_include_directories(cli_answers_tests PRIVATE ${PROJECT_BINARY_DIR}/src/generated)
target_compile_definitions(cli_answers_tests PRIVATE
  WENDRAKE_BINARY="$<TARGET_FILE:wendrake>"
  FAKE_TOOL="$<TARGET_FILE:fake_tool>"
  WENDRAKE_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/frontend/golden")
add_dependencies(cli_answers_tests wendrake fake_tool)
gtest_discover_tests(cli_answers_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
# Two labels do not pass through the discovery's properties (it splits them
# at the semicolon), so a script that ctest reads after the discovered tests
# sets them.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/cli_answers_labels.cmake)
