target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/math_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vector_math_test.cpp
)
