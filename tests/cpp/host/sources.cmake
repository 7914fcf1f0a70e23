target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/date_equality_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datetime64_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_set_test.cpp
)
