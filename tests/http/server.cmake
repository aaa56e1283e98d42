# Tests of the listener, connections, path normalisation and the response writer.
add_executable(test_http_server
  ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
)
target_link_libraries(test_http_server PRIVATE kiln_test_http GTest::gtest_main)
gtest_discover_tests(test_http_server)
