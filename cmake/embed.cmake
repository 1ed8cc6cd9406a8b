# vemra_embed_bytes(<input> <output.cpp> <namespace> <function> <comment>): at build time, writes a
# C++ source that defines `std::string_view <namespace>::<function>()` returning the input's bytes.
function(vemra_embed_bytes input output namespace function comment)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
            -DNAMESPACE=${namespace} -DFUNCTION=${function} -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    COMMENT "${comment}"
    VERBATIM)
endfunction()
