target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scalar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/array_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/built_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shape_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/padded_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/partition_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reduce_test.cpp
)
