# The program: the shell (GTK window, WebKit view, bridge, plug-ins), the embedded asset table
# and main. Only src/shell/ and src/main.cpp include GTK or WebKit.

set(CORVALA_WEB_DIST "${CMAKE_SOURCE_DIR}/web/dist" CACHE PATH "The web interface's build output, embedded into the program")

# The web interface's build (a target `corvala_web` writing web/dist), when the web sources are there.
include(${CMAKE_SOURCE_DIR}/web/web.cmake OPTIONAL)

# ---- the asset packer, a host tool ----
add_executable(asset_pack ${CMAKE_SOURCE_DIR}/tools/asset_pack/main.cpp)
target_link_libraries(asset_pack PRIVATE PkgConfig::BROTLI PkgConfig::OPENSSL)

set(ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_data.cpp)
set(ASSETS_BIN ${CMAKE_BINARY_DIR}/generated/assets_data.bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
# Runs on every build; asset_pack rewrites nothing while the files of the dist directory are unchanged.
add_custom_target(corvala_assets
  COMMAND asset_pack ${CORVALA_WEB_DIST} ${ASSETS_CPP} ${ASSETS_BIN}
  BYPRODUCTS ${ASSETS_CPP} ${ASSETS_BIN}
  COMMENT "Packing the web interface from ${CORVALA_WEB_DIST}"
  VERBATIM)
if(TARGET corvala_web)
  add_dependencies(corvala_assets corvala_web)
endif()
set_source_files_properties(${ASSETS_CPP} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${ASSETS_BIN})

# ---- the shell's pure parts: no GTK, testable without a display ----
add_library(corvala_shell_base STATIC
  ${CMAKE_SOURCE_DIR}/src/shell/asset_table.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/permissions.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/page_queue.cpp)
target_link_libraries(corvala_shell_base PUBLIC corvala_core PkgConfig::BROTLI)

# ---- the program ----
file(GLOB SHELL_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gui/*.cpp)
add_executable(corvala ${CMAKE_SOURCE_DIR}/src/main.cpp ${SHELL_GUI_SOURCES} ${ASSETS_CPP})
add_dependencies(corvala corvala_assets)
target_link_libraries(corvala PRIVATE corvala_shell_base corvala_core PkgConfig::GUI)
