target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gathered_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_functions_test.cpp
)
