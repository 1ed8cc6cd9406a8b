# What `cmake --install` puts under the prefix: the executable, the desktop entry that registers
# the link schemes, and the icons. The program writes the same entry (from the same template) into
# the user's own folders at start, naming its own executable; see internal/desktop_registration.hpp.
if(TARGET vemra)
  set(VEMRA_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/io.vemra.desktop.desktop.in)
  # The entry's MimeType: one x-scheme-handler/<scheme>; per scheme of the app's link settings.
  file(READ ${CMAKE_SOURCE_DIR}/app-config/app.json _vemra_app_json)
  string(JSON _vemra_scheme_count LENGTH "${_vemra_app_json}" plugins deep-link desktop schemes)
  set(VEMRA_MIME_TYPES "")
  if(_vemra_scheme_count GREATER 0)
    math(EXPR _vemra_last_scheme "${_vemra_scheme_count} - 1")
    foreach(_vemra_index RANGE ${_vemra_last_scheme})
      string(JSON _vemra_scheme GET "${_vemra_app_json}" plugins deep-link desktop schemes ${_vemra_index})
      string(APPEND VEMRA_MIME_TYPES "x-scheme-handler/${_vemra_scheme};")
    endforeach()
  endif()
  # The entry names the executable by its installed path, known only at install time.
  install(CODE "
    set(VEMRA_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/vemra\")
    set(VEMRA_MIME_TYPES \"${VEMRA_MIME_TYPES}\")
    configure_file(\"${VEMRA_DESKTOP_TEMPLATE}\" \"${CMAKE_BINARY_DIR}/io.vemra.desktop.desktop\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/io.vemra.desktop.desktop\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
  ")
  install(FILES ${CMAKE_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps RENAME io.vemra.desktop.png)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps RENAME io.vemra.desktop.png)
endif()
