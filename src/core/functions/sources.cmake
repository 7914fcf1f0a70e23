target_sources(expr_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/casts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coerce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vectorize.cpp
)

# One folder per function module, each listing its own sources.
foreach(module date list logic math miscellaneous string)
  include(${CMAKE_CURRENT_LIST_DIR}/${module}/sources.cmake)
endforeach()
