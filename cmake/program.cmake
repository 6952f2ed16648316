# The program: the shell (GTK window, WebKit view, bridge, plug-ins), the embedded asset table
# and main. Only src/shell/ and src/main.cpp include GTK or WebKit.

set(CORVALA_WEB_DIST "${CMAKE_SOURCE_DIR}/web/dist" CACHE PATH "The web interface's build output, embedded into the program")

# The web interface's build (a target `corvala_web` writing web/dist), when the web sources are there.
set(_corvala_dist "${CORVALA_WEB_DIST}")
include(${CMAKE_SOURCE_DIR}/web/web.cmake OPTIONAL)
set(CORVALA_WEB_DIST "${_corvala_dist}")
get_filename_component(_corvala_dist_real "${CORVALA_WEB_DIST}" REALPATH)
get_filename_component(_corvala_web_dist_real "${CMAKE_SOURCE_DIR}/web/dist" REALPATH)
set(_corvala_dist_is_web FALSE)
if(_corvala_dist_real STREQUAL _corvala_web_dist_real)
  set(_corvala_dist_is_web TRUE)
endif()
if(_corvala_dist_is_web AND NOT TARGET corvala_web AND NOT EXISTS "${CORVALA_WEB_DIST}/index.html")
  # No interface build: the test fixture keeps the program buildable and testable.
  message(WARNING "No web interface build in ${CORVALA_WEB_DIST}; embedding tests/e2e/fixture-dist instead")
  set(CORVALA_WEB_DIST "${CMAKE_SOURCE_DIR}/tests/e2e/fixture-dist")
  set(_corvala_dist_is_web FALSE)
endif()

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
if(TARGET corvala_web AND _corvala_dist_is_web)
  add_dependencies(corvala_assets corvala_web)
endif()
set_source_files_properties(${ASSETS_CPP} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${ASSETS_BIN})

# ---- the shell's pure parts: no GTK, testable without a display ----
add_library(corvala_shell_base STATIC
  ${CMAKE_SOURCE_DIR}/src/shell/ascii_json.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/asset_table.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/bridge.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/permissions.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/page_queue.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/sandbox.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/held_replies.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/single_instance.cpp)
target_link_libraries(corvala_shell_base PUBLIC corvala_core PkgConfig::BROTLI)

# ---- the icons, the install layout and its rules ----
include(${CMAKE_SOURCE_DIR}/cmake/install.cmake)

# ---- the program ----
# GLib's module flags export every symbol of the program, for GtkBuilder to find signal handlers by
# name; the program has none, and the dynamic linker would search its table first for every symbol
# of every library.
get_target_property(_corvala_gui_link_options PkgConfig::GUI INTERFACE_LINK_OPTIONS)
if(_corvala_gui_link_options)
  list(REMOVE_ITEM _corvala_gui_link_options "-Wl,--export-dynamic")
  set_property(TARGET PkgConfig::GUI PROPERTY INTERFACE_LINK_OPTIONS "${_corvala_gui_link_options}")
endif()
file(GLOB_RECURSE SHELL_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gui/*.cpp)
add_executable(corvala ${CMAKE_SOURCE_DIR}/src/main.cpp ${SHELL_GUI_SOURCES} ${ASSETS_CPP} ${CORVALA_WINDOW_ICON_CPP})
add_dependencies(corvala corvala_assets corvala_icons)
# GTK's and WebKit's libraries first among the program's: the dynamic linker then looks their many
# symbols up in them before the program's own libraries, not after.
target_link_libraries(corvala PRIVATE PkgConfig::GUI corvala_shell_base corvala_core)

# ---- the page extension, loaded by WebKit into the web process from web-extensions/ beside the
# program; without it (as in the sanitized build, whose runtime the web process lacks) replies take
# the script-message road alone ----
if(NOT CORVALA_SANITIZER_FLAGS)
  pkg_check_modules(WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  add_library(corvala_page MODULE ${CMAKE_SOURCE_DIR}/src/shell/extension/page_extension.cpp)
  target_include_directories(corvala_page PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(corvala_page PRIVATE PkgConfig::WEB_EXTENSION)
  set_target_properties(corvala_page PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extensions
    CXX_VISIBILITY_PRESET hidden)
  add_dependencies(corvala corvala_page)
endif()

corvala_install_rules()

# ---- the shell's benchmark reference: a bare WebKitGTK window (bench/shell/measure.py), and the
# probe that tells when a window's first frame shows (bench/ui/measure.py) ----
if(CORVALA_BUILD_BENCH)
  add_executable(reference_window ${CMAKE_SOURCE_DIR}/bench/shell/reference_window.cpp)
  target_link_libraries(reference_window PRIVATE PkgConfig::GUI)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(paint_probe ${CMAKE_SOURCE_DIR}/bench/shell/paint_probe.cpp)
  target_link_libraries(paint_probe PRIVATE PkgConfig::X11)
endif()
