# The installed program (`cmake --install`, DESTDIR honoured): bin/corvala, its page extension
# in lib/corvala/web-extensions/, a desktop entry named after the application identifier and
# hicolor icons rendered at build time from the program's own drawing.
include(GNUInstallDirs)

set(CORVALA_APP_ID "org.corvala.webkitgtk")
# GTK names the window's class after the program: the desktop entry matches it to the window.
set(CORVALA_WM_CLASS "corvala")
set(CORVALA_EXTENSION_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/corvala/web-extensions")
# The program finds its extension relative to itself, wherever the tree is put.
file(RELATIVE_PATH CORVALA_EXTENSION_DIR_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBDIR}/corvala/web-extensions")
configure_file(${CMAKE_SOURCE_DIR}/cmake/install_dirs.h.in ${CMAKE_BINARY_DIR}/generated/corvala_install_dirs.h @ONLY)

# ---- the icons: PNGs of the drawing, and the window icon the program holds ----
find_program(CORVALA_RSVG_CONVERT rsvg-convert REQUIRED)
set(CORVALA_ICON_SVG ${CMAKE_SOURCE_DIR}/data/icons/corvala.svg)
set(CORVALA_ICON_PNGS)
foreach(size 32 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${CORVALA_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${CORVALA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CORVALA_ICON_SVG}
    DEPENDS ${CORVALA_ICON_SVG}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND CORVALA_ICON_PNGS ${png})
endforeach()
add_custom_target(corvala_icons ALL DEPENDS ${CORVALA_ICON_PNGS})

add_executable(icon_pack ${CMAKE_SOURCE_DIR}/tools/icon_pack/main.cpp)
target_link_libraries(icon_pack PRIVATE PkgConfig::IMAGES)
set(CORVALA_WINDOW_ICON_CPP ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${CORVALA_WINDOW_ICON_CPP}
  COMMAND icon_pack ${CMAKE_BINARY_DIR}/icons/32x32/${CORVALA_APP_ID}.png ${CORVALA_WINDOW_ICON_CPP}
  DEPENDS icon_pack ${CMAKE_BINARY_DIR}/icons/32x32/${CORVALA_APP_ID}.png
  COMMENT "Packing the window icon"
  VERBATIM)

configure_file(${CMAKE_SOURCE_DIR}/data/corvala.desktop.in ${CMAKE_BINARY_DIR}/${CORVALA_APP_ID}.desktop @ONLY)

# ---- what goes where ----
function(corvala_install_rules)
  install(TARGETS corvala RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET corvala_page)
    install(TARGETS corvala_page LIBRARY DESTINATION ${CORVALA_EXTENSION_INSTALL_DIR})
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/${CORVALA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CORVALA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${CORVALA_APP_ID}.svg)
  foreach(size 32 128 256)
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${CORVALA_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endfunction()
