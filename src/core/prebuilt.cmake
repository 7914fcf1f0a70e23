# The core as another build tree of this project compiled it, linked instead of
# compiled again: the test command builds the core once per configuration and
# links it into the C++ tests and into each interpreter's extension. An archive
# is only as good as the flags it was compiled with, so a tree configured
# otherwise is refused; and only as current as its sources, so every build here
# first brings the tree's core up to date through the tree's own build.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(compared CMAKE_HOME_DIRECTORY CMAKE_CXX_COMPILER CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS
  CMAKE_CXX_FLAGS_${build_type} EXPR_SANITIZE)
load_cache(${EXPR_CORE_DIR} READ_WITH_PREFIX core_ ${compared})
foreach(name ${compared})
  set(here "${${name}}")
  set(there "${core_${name}}")
  if(name STREQUAL "CMAKE_CXX_COMPILER")
    # c++ and g++ may be links to one compiler.
    file(REAL_PATH "${here}" here)
    file(REAL_PATH "${there}" there)
  elseif(name STREQUAL "EXPR_SANITIZE")
    # An option reads ON, on, TRUE or 1 alike.
    foreach(side here there)
      if(${side})
        set(${side} ON)
      else()
        set(${side} OFF)
      endif()
    endforeach()
  endif()
  if(NOT here STREQUAL there)
    message(FATAL_ERROR "EXPR_CORE_DIR ${EXPR_CORE_DIR} was configured with ${name}=\"${there}\", "
      "this build with \"${here}\"")
  endif()
endforeach()

file(RELATIVE_PATH core_subdir ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
set(archive ${EXPR_CORE_DIR}/${core_subdir}/${CMAKE_STATIC_LIBRARY_PREFIX}expr_core${CMAKE_STATIC_LIBRARY_SUFFIX})
if(NOT EXISTS ${archive})
  message(FATAL_ERROR "EXPR_CORE_DIR ${EXPR_CORE_DIR} holds no built core (${archive})")
endif()

# Runs on every build (a no-op where the tree is current), then copies the
# archive into this tree where it changed; that copy, the step's byproduct, is
# what is linked. Ninja reads a file that no step produces once, before the
# build, so it would link an archive the step has since replaced; a byproduct
# it reads again after the step, so the links run in the same build when the
# core changed, and only then. A copy, so that cleaning this tree never
# deletes the other tree's archive.
set(linked ${CMAKE_CURRENT_BINARY_DIR}/${CMAKE_STATIC_LIBRARY_PREFIX}expr_core${CMAKE_STATIC_LIBRARY_SUFFIX})
add_custom_target(expr_core_current
  COMMAND ${CMAKE_COMMAND} --build ${EXPR_CORE_DIR} --target expr_core
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${archive} ${linked}
  BYPRODUCTS ${linked}
  COMMENT "Bringing the core in ${EXPR_CORE_DIR} up to date"
  VERBATIM)
add_library(expr_core STATIC IMPORTED GLOBAL)
set_target_properties(expr_core PROPERTIES IMPORTED_LOCATION ${linked})
# Followed by everything that links the imported core.
add_dependencies(expr_core expr_core_current)
target_include_directories(expr_core INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(expr_core INTERFACE ${core_libraries})
target_link_options(expr_core INTERFACE ${core_link_options})
