# Script pages through the real server: plain and template answers, failures, bad scripts.
add_executable(test_site_script
  script_page_test.cpp
)
target_link_libraries(test_site_script PRIVATE kiln_test_server kiln_lib kiln_testing GTest::gtest_main)
gtest_discover_tests(test_site_script)
