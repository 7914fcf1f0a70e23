target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_order_test.cpp
)
