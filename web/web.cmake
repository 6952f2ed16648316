# Builds the web interface with npm into web/dist (target corvala_web).
# Included by the program's CMake code; skipped when CORVALA_BUILD_WEB is OFF.
if(NOT CORVALA_BUILD_WEB)
  return()
endif()

find_program(CORVALA_NPM npm REQUIRED)

# The node that runs the toolchain: the system's when it fits, else the pinned one that
# scripts/deps.sh installs into tools/node. npm and the tools' scripts find it first on PATH.
set(_corvala_fits ${CMAKE_SOURCE_DIR}/tools/node/fits.cjs)
file(GLOB _corvala_pinned_node ${CMAKE_SOURCE_DIR}/tools/node/node_modules/node-linux-*/bin/node)
find_program(CORVALA_SYSTEM_NODE node)
set(_corvala_node_fits 1)
if(CORVALA_SYSTEM_NODE)
  execute_process(COMMAND ${CORVALA_SYSTEM_NODE} ${_corvala_fits} RESULT_VARIABLE _corvala_node_fits
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(_corvala_node_fits EQUAL 0)
  set(CORVALA_NODE_PATH "$ENV{PATH}")
else()
  set(_corvala_pinned_fits 1)
  if(_corvala_pinned_node)
    list(GET _corvala_pinned_node 0 _corvala_pinned_node)
    execute_process(COMMAND ${_corvala_pinned_node} ${_corvala_fits} RESULT_VARIABLE _corvala_pinned_fits)
  endif()
  if(NOT _corvala_pinned_fits EQUAL 0)
    message(FATAL_ERROR "No Node.js fit for the web build: run scripts/deps.sh, which installs one into tools/node")
  endif()
  get_filename_component(_corvala_pinned_bin ${_corvala_pinned_node} DIRECTORY)
  set(CORVALA_NODE_PATH "${_corvala_pinned_bin}:$ENV{PATH}")
  message(STATUS "Web build uses ${_corvala_pinned_node}")
endif()
# Runs a command of the web toolchain with that node.
set(CORVALA_NODE_ENV ${CMAKE_COMMAND} -E env "PATH=${CORVALA_NODE_PATH}")

set(CORVALA_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(CORVALA_WEB_DIST ${CORVALA_WEB_DIR}/dist)
set(CORVALA_WEB_STAMP ${CMAKE_BINARY_DIR}/web/corvala_web.stamp)
set(CORVALA_WEB_NPM_STAMP ${CMAKE_BINARY_DIR}/web/npm_ci.stamp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/web)

file(GLOB_RECURSE CORVALA_WEB_SOURCES CONFIGURE_DEPENDS
  ${CORVALA_WEB_DIR}/src/*
  ${CORVALA_WEB_DIR}/public/*)
list(APPEND CORVALA_WEB_SOURCES
  ${CORVALA_WEB_DIR}/index.html
  ${CORVALA_WEB_DIR}/package.json
  ${CORVALA_WEB_DIR}/tsconfig.json
  ${CORVALA_WEB_DIR}/vite.config.ts
  ${CMAKE_SOURCE_DIR}/protocol/protocol.json)

# node_modules exactly as locked: installed when missing or older than the lock file.
add_custom_command(
  OUTPUT ${CORVALA_WEB_NPM_STAMP}
  COMMAND ${CORVALA_NODE_ENV} ${CMAKE_COMMAND} -DNPM=${CORVALA_NPM} -DWEB_DIR=${CORVALA_WEB_DIR}
          -P ${CORVALA_WEB_DIR}/npm_ci.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CORVALA_WEB_NPM_STAMP}
  DEPENDS ${CORVALA_WEB_DIR}/package-lock.json ${CORVALA_WEB_DIR}/npm_ci.cmake
  COMMENT "Installing the web interface's packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${CORVALA_WEB_STAMP} ${CORVALA_WEB_DIST}/index.html
  COMMAND ${CORVALA_NODE_ENV} ${CORVALA_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${CORVALA_WEB_STAMP}
  WORKING_DIRECTORY ${CORVALA_WEB_DIR}
  DEPENDS ${CORVALA_WEB_SOURCES} ${CORVALA_WEB_NPM_STAMP}
  COMMENT "Building the web interface"
  VERBATIM)

add_custom_target(corvala_web ALL DEPENDS ${CORVALA_WEB_STAMP})
