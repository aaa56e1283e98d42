# Tests of file sending, sniffing and form decoding.
add_executable(test_http_files
  ${CMAKE_CURRENT_LIST_DIR}/byte_range_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_send_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_date_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sniff_test.cpp
)
target_link_libraries(test_http_files PRIVATE kiln_http kiln_testing GTest::gtest_main)
gtest_discover_tests(test_http_files)
# Calls in the tests name only the fields they change.
target_compile_options(test_http_files PRIVATE -Wno-missing-field-initializers)
