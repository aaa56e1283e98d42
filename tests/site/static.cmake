# Tests of static file answers.
add_executable(test_site_static
  ${CMAKE_CURRENT_LIST_DIR}/static_test.cpp
)
target_link_libraries(test_site_static PRIVATE kiln_site kiln_test_server GTest::gtest_main)
gtest_discover_tests(test_site_static)
