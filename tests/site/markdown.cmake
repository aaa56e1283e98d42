# Markdown pages, through the real server and, for what the dispatcher never routes here, directly.
add_executable(test_site_markdown markdown_page_test.cpp)
target_link_libraries(test_site_markdown PRIVATE kiln_test_server GTest::gtest_main)
gtest_discover_tests(test_site_markdown)
