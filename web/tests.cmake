# Registers the interface's vitest suite under ctest.
if(NOT CORVALA_BUILD_WEB)
  return()
endif()

find_program(CORVALA_NPX npx REQUIRED)
add_test(NAME web_vitest COMMAND ${CORVALA_NODE_ENV} ${CORVALA_NPX} vitest run WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web_vitest PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT "CI=true;NO_COLOR=1")
