# Time zones come from Howard Hinnant's date/tz over the system's tz database.
find_package(date CONFIG REQUIRED)

target_sources(expr_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/date.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calendar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/business_days.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strptime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zone.cpp
)
target_link_libraries(expr_core PRIVATE date::date-tz)
