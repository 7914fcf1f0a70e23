target_sources(core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/business_days_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calendar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_expression_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zone_file_test.cpp
  # The zone file reader is hidden inside the zone library's shim: its tests
  # compile it again.
  ${PROJECT_SOURCE_DIR}/src/zone/zone_file.cpp
)
target_include_directories(core_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/zone)
