# The real platform backend: GTK 3 + WebKitGTK 4.1. Target platform_gtk; the program's
# executable links it, nothing else does (the logic and the unit tests build without a toolkit).
pkg_check_modules(GTK_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 keybinder-3.0
  libsecret-1)

file(GLOB PLATFORM_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/gtk/*.cpp)

# bridge.js is a real script file, embedded into the library at build time.
set(PLATFORM_GTK_BRIDGE_JS ${CMAKE_SOURCE_DIR}/platform/gtk/bridge.js)
set(PLATFORM_GTK_BRIDGE_CPP ${VEMRA_GENERATED_DIR}/platform_gtk/bridge_js.cpp)
vemra_embed_bytes(${PLATFORM_GTK_BRIDGE_JS} ${PLATFORM_GTK_BRIDGE_CPP} platform::gtk bridge_script
                  "Embedding platform/gtk/bridge.js")

# The desktop entry's template, which `cmake --install` fills in too: the program writes the same
# entry into the user's folders at start (platform/gtk/desktop_registration.cpp).
set(PLATFORM_GTK_ENTRY_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/io.vemra.desktop.desktop.in)
set(PLATFORM_GTK_ENTRY_TEMPLATE_CPP ${VEMRA_GENERATED_DIR}/platform_gtk/desktop_entry_template.cpp)
vemra_embed_bytes(${PLATFORM_GTK_ENTRY_TEMPLATE} ${PLATFORM_GTK_ENTRY_TEMPLATE_CPP} platform::gtk desktop_entry_template
                  "Embedding packaging/io.vemra.desktop.desktop.in")

# Test builds carry the start-up trace of the benchmarks (internal/trace.hpp); others compile it out.
if(VEMRA_TESTS)
  target_compile_definitions(platform_core PUBLIC VEMRA_STARTUP_TRACE)
endif()

add_library(platform_gtk STATIC ${PLATFORM_GTK_SOURCES} ${PLATFORM_GTK_BRIDGE_CPP} ${PLATFORM_GTK_ENTRY_TEMPLATE_CPP})
target_include_directories(platform_gtk PRIVATE ${CMAKE_SOURCE_DIR}/platform/gtk)
target_link_libraries(platform_gtk PUBLIC platform_core platform_net platform_updater PRIVATE platform_internal PkgConfig::GTK_WEBKIT)
# Test builds stop at once where GTK or WebKit objects would be released off the main thread.
if(VEMRA_TESTS)
  target_compile_definitions(platform_gtk PRIVATE VEMRA_MAIN_THREAD_CHECKS)
endif()

# Test builds trust the test CA in WebKit too: the test servers' certificate (the one beside the
# CA unless named) is allowed for the host of each built-in endpoint that the test preset points at
# loopback; any other certificate the CA issued is allowed when a load meets it.
set(VEMRA_TEST_SERVER_CERT "" CACHE FILEPATH "Test builds only: the test servers' certificate, issued by VEMRA_EXTRA_CA_FILE")
if(VEMRA_EXTRA_CA_FILE)
  set(PLATFORM_GTK_SERVER_CERT "${VEMRA_TEST_SERVER_CERT}")
  if(NOT PLATFORM_GTK_SERVER_CERT)
    get_filename_component(_vemra_ca_dir "${VEMRA_EXTRA_CA_FILE}" DIRECTORY)
    set(PLATFORM_GTK_SERVER_CERT "${_vemra_ca_dir}/server.crt")
  endif()
  if(NOT EXISTS "${PLATFORM_GTK_SERVER_CERT}")
    message(FATAL_ERROR "The test servers' certificate ${PLATFORM_GTK_SERVER_CERT} is missing (VEMRA_TEST_SERVER_CERT)")
  endif()
  set(PLATFORM_GTK_TLS_SERVERS "")
  foreach(endpoint IN ITEMS "${VEMRA_WEB_ORIGIN}" "${VEMRA_AUTH_DOMAIN}" "${VEMRA_UPDATE_ENDPOINT}")
    if(endpoint MATCHES "^https://([^/:]+)(:([0-9]+))?")
      if(CMAKE_MATCH_3)
        list(APPEND PLATFORM_GTK_TLS_SERVERS "${CMAKE_MATCH_1}:${CMAKE_MATCH_3}")
      else()
        list(APPEND PLATFORM_GTK_TLS_SERVERS "${CMAKE_MATCH_1}:443")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES PLATFORM_GTK_TLS_SERVERS)
  list(JOIN PLATFORM_GTK_TLS_SERVERS "," PLATFORM_GTK_TLS_SERVERS_TEXT)
  target_compile_definitions(platform_gtk PRIVATE
    VEMRA_EXTRA_CA_FILE="${VEMRA_EXTRA_CA_FILE}"
    VEMRA_TEST_SERVER_CERT="${PLATFORM_GTK_SERVER_CERT}"
    VEMRA_TEST_TLS_SERVERS="${PLATFORM_GTK_TLS_SERVERS_TEXT}")
endif()

if(VEMRA_TESTS)
  # The smoke program: real GTK and WebKit under Xvfb, driven by tests/smoke/run.sh (the page
  # bridge, policies, downloads, second launch, shortcut).
  pkg_check_modules(PLATFORM_GTK_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(gtk-smoke ${CMAKE_SOURCE_DIR}/tests/smoke/smoke.cpp)
  target_include_directories(gtk-smoke PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(gtk-smoke PRIVATE platform_gtk platform_core platform_internal PkgConfig::PLATFORM_GTK_BROTLIENC)
  add_test(NAME gtk_smoke COMMAND ${CMAKE_SOURCE_DIR}/tests/smoke/run.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(gtk_smoke PROPERTIES LABELS smoke TIMEOUT 180)
  # Windows made and closed on the main thread while workers look them up and query them.
  add_executable(gtk-window-stress ${CMAKE_SOURCE_DIR}/tests/smoke/window_stress.cpp)
  target_link_libraries(gtk-window-stress PRIVATE platform_gtk platform_core platform_internal PkgConfig::PLATFORM_GTK_BROTLIENC
                                                  PkgConfig::GTK_WEBKIT)
  add_test(NAME gtk_window_stress COMMAND ${CMAKE_SOURCE_DIR}/tests/smoke/run_checked.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(gtk_window_stress PROPERTIES LABELS smoke TIMEOUT 300)
  # Handlers on objects that outlive the owner that connected them (the status-bar menu).
  add_executable(gtk-ownership ${CMAKE_SOURCE_DIR}/tests/smoke/ownership.cpp)
  target_include_directories(gtk-ownership PRIVATE ${CMAKE_SOURCE_DIR}/platform/gtk ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(gtk-ownership PRIVATE platform_gtk platform_core platform_internal PkgConfig::GTK_WEBKIT)
  add_test(NAME gtk_ownership COMMAND ${CMAKE_SOURCE_DIR}/tests/smoke/run_checked.sh ${CMAKE_BINARY_DIR} ""
                                     gtk-ownership OWNERSHIP)
  set_tests_properties(gtk_ownership PROPERTIES LABELS smoke TIMEOUT 120)

  # The backend suite (tests/support/backend_suite.hpp) against this backend, one case per process;
  # the fake runs the same cases as unit tests (backend_suite_test).
  add_executable(gtk-backend-suite ${CMAKE_SOURCE_DIR}/tests/smoke/backend_suite.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/support/backend_suite.cpp)
  target_include_directories(gtk-backend-suite PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(gtk-backend-suite PRIVATE platform_gtk platform_core platform_internal PkgConfig::PLATFORM_GTK_BROTLIENC
                                                  PkgConfig::GTK_WEBKIT)
  add_test(NAME gtk_backend_suite COMMAND ${CMAKE_SOURCE_DIR}/tests/smoke/run_checked.sh ${CMAKE_BINARY_DIR} ""
                                         gtk-backend-suite SUITE)
  set_tests_properties(gtk_backend_suite PROPERTIES LABELS smoke TIMEOUT 300)

  # Tests of the backend's toolkit-free parts (wire format, state file, socket handling).
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB PLATFORM_GTK_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gtk/*_test.cpp)
  add_executable(gtk_backend_test ${PLATFORM_GTK_TEST_SOURCES})
  target_include_directories(gtk_backend_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/gtk ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(gtk_backend_test PRIVATE VEMRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The program's logic and the fake backend: the menus are checked as the program builds them.
  target_link_libraries(gtk_backend_test PRIVATE platform_gtk vemra_logic platform_fake platform_internal PkgConfig::GTK_WEBKIT GTest::gtest
                                                 GTest::gtest_main)
  gtest_discover_tests(gtk_backend_test TEST_FILTER "-SecretStore.*" DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  # The credential store against a real gnome-keyring on a private session bus. Its cases are left
  # out of the list above, so they run once, here.
  add_test(NAME secret_store_keyring
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_keyring.sh $<TARGET_FILE:gtk_backend_test>
                   --gtest_filter=SecretStore.*)
  set_tests_properties(secret_store_keyring PROPERTIES LABELS unit TIMEOUT 120)

  # The page bridge script, with node's test runner.
  find_program(NODE_EXECUTABLE node)
  if(NODE_EXECUTABLE)
    add_test(NAME bridge_js COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/tests/js/bridge.test.js)
    set_tests_properties(bridge_js PROPERTIES LABELS js)
  endif()
endif()
