target_sources(expr_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arrays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formatting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_numbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retired.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selection.cpp
)
