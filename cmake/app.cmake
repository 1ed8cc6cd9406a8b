# The application executable: the program's logic on the GTK backend.
if(TARGET platform_gtk AND TARGET vemra_logic)
  add_executable(vemra ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(vemra PRIVATE vemra_logic platform_gtk)
  install(TARGETS vemra RUNTIME DESTINATION bin)
endif()
