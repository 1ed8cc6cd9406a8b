# End-to-end tests: the real application of the test build under Xvfb, against loopback HTTPS
# servers written in Python (tests/e2e). They share fixed addresses and ports, so they never run
# at the same time. Also the start-up benchmark's floor: a bare WebKitGTK window.
if(VEMRA_TESTS AND TARGET vemra)
  find_package(Python3 COMPONENTS Interpreter)
  find_program(VEMRA_XVFB_RUN xvfb-run)
  find_program(VEMRA_DBUS_RUN_SESSION dbus-run-session)
  if(Python3_Interpreter_FOUND AND VEMRA_XVFB_RUN AND VEMRA_DBUS_RUN_SESSION)
    set(VEMRA_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
    # name | unittest names | options of run.py | time-out in seconds. The time-outs leave room
    # for waiting on another run's lock (run.py) on a loaded machine.
    set(VEMRA_E2E_TESTS
      "e2e_loader|test_loader.LoaderTest||420"
      "e2e_loader_offline|test_loader.PrivateNetworkLoaderTest|--private-network|300"
      "e2e_bridge|test_bridge||300"
      "e2e_windows|test_windows||420"
      "e2e_window_commands|test_window_commands|--screen=1920x1080|300"
      "e2e_theme|test_theme||300"
      "e2e_startup|test_startup||300"
      "e2e_downloads|test_downloads||300"
      "e2e_signin|test_signin||600"
      "e2e_install|test_install||600"
      "e2e_updates|test_updates||600"
      "e2e_desktop|test_desktop||600"
      "e2e_faults|test_faults||600"
      "e2e_floods|test_floods||600"
      "e2e_wayland|test_wayland||600")
    foreach(entry IN LISTS VEMRA_E2E_TESTS)
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 name)
      list(GET fields 1 tests)
      list(GET fields 2 options)
      list(GET fields 3 timeout)
      add_test(NAME ${name}
        COMMAND ${Python3_EXECUTABLE} ${VEMRA_E2E_DIR}/run.py ${options} ${tests}
        WORKING_DIRECTORY ${VEMRA_E2E_DIR})
      set_tests_properties(${name} PROPERTIES
        LABELS e2e
        RESOURCE_LOCK e2e-ports
        TIMEOUT ${timeout}
        SKIP_RETURN_CODE 77
        # unittest passes a run in which some cases skipped themselves ("OK (skipped=2)"): ctest
        # lists it as skipped instead, so a case that did not run is seen.
        SKIP_REGULAR_EXPRESSION "OK \\(skipped=[0-9]+\\)"
        ENVIRONMENT "VEMRA_E2E_APP=$<TARGET_FILE:vemra>;VEMRA_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")
    endforeach()
  else()
    message(WARNING "End-to-end tests skipped: python3, xvfb-run or dbus-run-session is missing (scripts/setup)")
  endif()

  # The floor of the start-up benchmark (bench/startup): one WebKitGTK window, nothing else.
  pkg_check_modules(VEMRA_FLOOR_WEBKIT IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  if(VEMRA_FLOOR_WEBKIT_FOUND)
    add_executable(bench_startup_floor ${CMAKE_SOURCE_DIR}/bench/startup/floor.cpp)
    target_link_libraries(bench_startup_floor PRIVATE PkgConfig::VEMRA_FLOOR_WEBKIT platform_core platform_internal)
    target_include_directories(bench_startup_floor PRIVATE ${CMAKE_SOURCE_DIR}/platform/gtk)
  endif()
endif()
