# A tree that links another tree's core (EXPR_CORE_DIR) brings that core up to
# date before linking it: its build plan, asked of ninja without running it,
# builds the core tree first. Run with cmake -P; CORE is the tree under test,
# SOURCE the project, SCRATCH a directory of its own, and the compared
# settings as the core tree has them.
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
