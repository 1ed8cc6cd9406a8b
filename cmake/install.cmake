# What `cmake --install` puts under the prefix: the executable, the desktop entry that registers
# the vemra-desktop: link scheme, and the icons.
if(TARGET vemra)
  set(VEMRA_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/io.vemra.desktop.desktop.in)
  # The entry names the executable by its installed path, known only at install time.
  install(CODE "
    set(VEMRA_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/vemra\")
    configure_file(\"${VEMRA_DESKTOP_TEMPLATE}\" \"${CMAKE_BINARY_DIR}/io.vemra.desktop.desktop\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/io.vemra.desktop.desktop\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
  ")
  install(FILES ${CMAKE_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps RENAME io.vemra.desktop.png)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps RENAME io.vemra.desktop.png)
endif()
