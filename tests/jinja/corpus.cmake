# The golden template corpus, rendered by the engine and compared with Python's Jinja2 output.
add_executable(test_jinja_corpus
  ${CMAKE_CURRENT_LIST_DIR}/corpus_test.cpp
)
target_compile_definitions(test_jinja_corpus PRIVATE
  KILN_TEMPLATE_CORPUS="${PROJECT_SOURCE_DIR}/tests/data/templates")
target_link_libraries(test_jinja_corpus PRIVATE kiln_jinja kiln_values kiln_testing GTest::gtest_main)
gtest_discover_tests(test_jinja_corpus)

# The built-ins where the corpus cannot reach: errors, random output, host numbers.
add_executable(test_jinja_builtins
  ${CMAKE_CURRENT_LIST_DIR}/builtins_test.cpp
)
target_link_libraries(test_jinja_builtins PRIVATE kiln_jinja kiln_values GTest::gmock GTest::gtest_main)
gtest_discover_tests(test_jinja_builtins)
