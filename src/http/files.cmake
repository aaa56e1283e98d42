# File sending (conditionals, byte ranges), content sniffing, HTTP dates and form decoding.
target_sources(kiln_http PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/byte_range.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_date.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sniff.cpp
)
