# The compile-time application context. tools/gen_context reads app-config/, the built-in pages,
# the window icon and the permission manifests, and writes the source that defines
# vemra::app_context::generated(); it is compiled into vemra_logic.

pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)

# Embedded-file serving decodes Brotli on every request.
target_link_libraries(platform_core PRIVATE PkgConfig::BROTLI)

add_executable(gen_context
  ${CMAKE_SOURCE_DIR}/tools/gen_context/main.cpp
  ${CMAKE_SOURCE_DIR}/tools/gen_context/config.cpp
  ${CMAKE_SOURCE_DIR}/tools/gen_context/emit.cpp
  ${CMAKE_SOURCE_DIR}/tools/gen_context/inputs.cpp)
target_link_libraries(gen_context PRIVATE platform_core PkgConfig::BROTLI PkgConfig::PNG OpenSSL::Crypto)

# The update endpoint and key are cache variables; they reach app.json here.
configure_file(${CMAKE_SOURCE_DIR}/app-config/app.json ${VEMRA_GENERATED_DIR}/app-config/app.json @ONLY)

# Adding or removing an input file re-runs the configure step; editing one re-runs the generator.
file(GLOB_RECURSE VEMRA_CONTEXT_INPUTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/shell/*
  ${CMAKE_SOURCE_DIR}/icons/*.png
  ${CMAKE_SOURCE_DIR}/app-config/*.json
  ${CMAKE_SOURCE_DIR}/platform/acl/*.json)

set(VEMRA_CONTEXT_SOURCE ${VEMRA_GENERATED_DIR}/vemra/app_context_data.cpp)
add_custom_command(
  OUTPUT ${VEMRA_CONTEXT_SOURCE}
  COMMAND gen_context
    --config ${VEMRA_GENERATED_DIR}/app-config/app.json
    --config-dir ${CMAKE_SOURCE_DIR}/app-config
    --acl-dir ${CMAKE_SOURCE_DIR}/platform/acl
    --output ${VEMRA_CONTEXT_SOURCE}
  DEPENDS gen_context ${VEMRA_GENERATED_DIR}/app-config/app.json ${VEMRA_CONTEXT_INPUTS}
  COMMENT "Generating the application context"
  VERBATIM)
target_sources(vemra_logic PRIVATE ${VEMRA_CONTEXT_SOURCE})

# The status-bar icon is a constant of the program, not a file of the embedded file table.
set(VEMRA_TRAY_ICON ${CMAKE_SOURCE_DIR}/icons/tray-symbolic.svg)
set(VEMRA_TRAY_ICON_SOURCE ${VEMRA_GENERATED_DIR}/vemra/tray_icon.cpp)
vemra_embed_bytes(${VEMRA_TRAY_ICON} ${VEMRA_TRAY_ICON_SOURCE} vemra::tray icon_svg "Embedding icons/tray-symbolic.svg")
target_sources(vemra_logic PRIVATE ${VEMRA_TRAY_ICON_SOURCE})

# Its raster form, for the desktops that draw the item themselves with the toolkit (the status
# icon fallback): rendered here, so the program never needs an SVG renderer of its own.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(raster_icon ${CMAKE_SOURCE_DIR}/tools/raster_icon/main.cpp)
target_link_libraries(raster_icon PRIVATE PkgConfig::GDK_PIXBUF)
set(VEMRA_TRAY_ICON_SIZE 36)
set(VEMRA_TRAY_PNG ${VEMRA_GENERATED_DIR}/vemra/tray-symbolic.png)
set(VEMRA_TRAY_PNG_SOURCE ${VEMRA_GENERATED_DIR}/vemra/tray_icon_png.cpp)
add_custom_command(
  OUTPUT ${VEMRA_TRAY_PNG}
  COMMAND raster_icon ${VEMRA_TRAY_ICON} ${VEMRA_TRAY_ICON_SIZE} ${VEMRA_TRAY_PNG}
  DEPENDS raster_icon ${VEMRA_TRAY_ICON}
  COMMENT "Rendering icons/tray-symbolic.svg"
  VERBATIM)
vemra_embed_bytes(${VEMRA_TRAY_PNG} ${VEMRA_TRAY_PNG_SOURCE} vemra::tray icon_png
                  "Embedding the rendered status-bar icon")
target_sources(vemra_logic PRIVATE ${VEMRA_TRAY_PNG_SOURCE})
