# Template pages: the request context directly, rendering and data scripts through the real server.
add_executable(test_site_template
  template_context_test.cpp
  template_page_test.cpp
)
target_link_libraries(test_site_template PRIVATE kiln_test_server kiln_lib kiln_testing GTest::gtest_main)
gtest_discover_tests(test_site_template)
