target_sources(expr_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/numeric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/finance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rounding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elementwise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vector_math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series.cpp
)
# vector_math.cpp: a multiply-add is fused only where the code says so, alike
# in every vector width and in the scalar tail of each loop; and no floating
# point operation is taken to trap, so that choices between computed values
# become vector selections rather than branches.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/vector_math.cpp PROPERTIES
  COMPILE_OPTIONS "-ffp-contract=off;-fno-trapping-math")
