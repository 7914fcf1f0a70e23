target_sources(expr_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/arguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cast_join_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elementwise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_concat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_syntax.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_slice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unicode.cpp
)

# Python-style regular expressions: PCRE2 with 32-bit code units (Debian libpcre2-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2_32 REQUIRED IMPORTED_TARGET libpcre2-32)
target_link_libraries(expr_core PRIVATE PkgConfig::PCRE2_32)
