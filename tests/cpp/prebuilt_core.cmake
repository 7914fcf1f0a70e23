# A tree that links another tree's core (EXPR_CORE_DIR) brings that core up to
# date before linking it, and links the archive that step produces: asked of
# ninja without running the build, its plan builds the core tree first, and
# the archive in EXECUTABLE's link is an output of that step (ninja reads a
# file no step produces once, before the build, and would link the archive the
# step has since replaced). Run with cmake -P; CORE is the tree under test,
# SOURCE the project, SCRATCH a directory of its own, EXECUTABLE the path in
# a build tree of the test executable and ARCHIVE the core archive's file
# name, and the compared settings as the core tree has them.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -G Ninja
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX}
    -DEXPR_SANITIZE=${SANITIZE} -DEXPR_BUILD_TESTS=ON -DEXPR_BUILD_PYTHON=OFF
    -DEXPR_CORE_DIR=${CORE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring against ${CORE} failed:\n${out}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} -- -n
  RESULT_VARIABLE status OUTPUT_VARIABLE plan ERROR_VARIABLE plan)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build plan failed:\n${plan}")
endif()
string(FIND "${plan}" "Bringing the core in ${CORE} up to date" refresh)
string(FIND "${plan}" "Linking CXX executable" link)
if(refresh EQUAL -1 OR link EQUAL -1 OR refresh GREATER link)
  message(FATAL_ERROR "the core tree is not brought up to date before linking:\n${plan}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} -- -t query ${EXECUTABLE}
  RESULT_VARIABLE status OUTPUT_VARIABLE link ERROR_VARIABLE link)
string(REGEX MATCH "\n    [| ]*([^\n]*/${ARCHIVE})\n" found "${link}")
if(NOT status EQUAL 0 OR NOT found)
  message(FATAL_ERROR "no core archive among the inputs of ${EXECUTABLE}'s link:\n${link}")
endif()
set(linked ${CMAKE_MATCH_1})
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} -- -t commands ${linked}
  RESULT_VARIABLE status OUTPUT_VARIABLE commands ERROR_VARIABLE commands)
string(FIND "${commands}" "--build ${CORE} --target expr_core" refresh)
if(NOT status EQUAL 0 OR refresh EQUAL -1)
  if(commands STREQUAL "")
    set(commands "none: no step of the build makes it")
  endif()
  message(FATAL_ERROR "${linked}, which ${EXECUTABLE} links, is no output of the step that brings "
    "the core up to date; the commands that make it:\n${commands}")
endif()
