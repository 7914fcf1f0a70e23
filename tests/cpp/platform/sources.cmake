target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/business_days_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calendar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_expression_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_test.cpp
)
