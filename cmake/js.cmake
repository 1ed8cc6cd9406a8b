# Node tests of the built-in pages' scripts (the bridge script's test is registered in gtk.cmake).
if(VEMRA_TESTS)
  find_program(NODE_EXECUTABLE node)
  if(NODE_EXECUTABLE)
    add_test(NAME loader_js COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/tests/js/loader.test.js)
    set_tests_properties(loader_js PROPERTIES LABELS js)
  endif()
endif()
