target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/casts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coerce_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vectorize_test.cpp
)

foreach(module date list logic math miscellaneous string)
  include(${CMAKE_CURRENT_LIST_DIR}/${module}/sources.cmake)
endforeach()
