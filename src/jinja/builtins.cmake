# The built-in filters, tests, globals and methods beyond their four table files: Python's text
# operations (ICU for Unicode case and character classes), str.format, and the filter helpers.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_sources(kiln_jinja PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/filter_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filters_html.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filters_seq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textwrap.cpp
)
target_link_libraries(kiln_jinja PRIVATE PkgConfig::ICU_UC PkgConfig::RE2)
