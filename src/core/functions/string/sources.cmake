target_sources(expr_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/arguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cast_join_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elementwise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gathered_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_concat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_syntax.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_slice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unicode.cpp
)
