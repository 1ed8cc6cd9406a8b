# The application updater: manifest reader and minisign check (pure code in platform_core, with
# libsodium), and the library that fetches, unpacks (libarchive), swaps and restarts.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

target_link_libraries(platform_core PRIVATE PkgConfig::SODIUM)

file(GLOB PLATFORM_UPDATER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/updater/*.cpp)
add_library(platform_updater STATIC ${PLATFORM_UPDATER_SOURCES})
target_link_libraries(platform_updater PUBLIC platform_core platform_net PRIVATE platform_internal PkgConfig::LIBARCHIVE)

# The updater's own tests (which also build archives) are made in tests/, after this file is read:
# link them once that is done.
if(VEMRA_TESTS)
  function(vemra_link_updater_tests)
    foreach(test updater_install_test updater_feed_test update_failures_test)
      if(TARGET ${test})
        target_link_libraries(${test} PRIVATE platform_updater platform_internal PkgConfig::LIBARCHIVE)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL vemra_link_updater_tests)
endif()
