# What `cmake --install` puts under the prefix: the executable, the desktop entry that registers
# the link schemes, and the icons. The program writes the same entry (from the same template) into
# the user's own folders at start, naming its own executable; see internal/desktop_registration.hpp.
if(TARGET vemra)
  # The entry is made by the program's own code (tools/desktop_entry), so the Exec line quotes the
  # installed path as the program's own entry does.
  add_executable(desktop_entry ${CMAKE_SOURCE_DIR}/tools/desktop_entry/main.cpp)
  target_link_libraries(desktop_entry PRIVATE platform_core platform_internal)

  set(VEMRA_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/io.vemra.desktop.desktop.in)
  set(VEMRA_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/io.vemra.desktop.desktop)
  # The entry names the executable by its installed path, known only at install time.
  install(CODE "
    execute_process(
      COMMAND \"$<TARGET_FILE:desktop_entry>\" \"${VEMRA_DESKTOP_TEMPLATE}\"
              \"${VEMRA_GENERATED_DIR}/app-config/app.json\" \"\${CMAKE_INSTALL_PREFIX}/bin/vemra\"
              \"${VEMRA_DESKTOP_ENTRY}\"
      RESULT_VARIABLE _vemra_entry_status)
    if(NOT _vemra_entry_status EQUAL 0)
      message(FATAL_ERROR \"No desktop entry can start \${CMAKE_INSTALL_PREFIX}/bin/vemra\")
    endif()
    file(INSTALL \"${VEMRA_DESKTOP_ENTRY}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
  ")
  install(FILES ${CMAKE_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps RENAME io.vemra.desktop.png)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps RENAME io.vemra.desktop.png)
endif()
