target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/operators_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chain_test.cpp
)
