# Which answer each request path reaches, and the refusals on the way.
add_executable(test_site_dispatch
  ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
)
target_link_libraries(test_site_dispatch PRIVATE kiln_site kiln_test_server GTest::gtest_main)
gtest_discover_tests(test_site_dispatch)
