# r2j_embed(TARGET NAME FILE [STRINGS]): FILE's bytes built into TARGET as
# the array NAME of the header "embedded/NAME.h" (see embed_file.cmake), so
# that an installed program needs no data files beside it.
# STRINGS, for a strings file: its /* comments */ are left out (PAPPL 1.3.1
# stops reading a strings file at the first) and @VARIABLE@ references are
# filled in.
function(r2j_embed target name file)
  get_filename_component(file ${file} ABSOLUTE)
  set(input ${file})
  if(ARGN STREQUAL "STRINGS")
    get_filename_component(base ${file} NAME)
    set(input ${CMAKE_CURRENT_BINARY_DIR}/configured/${base})
    file(READ ${file} content)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/[ \t]*\n?" "" content "${content}")
    file(CONFIGURE OUTPUT ${input} CONTENT "${content}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
  set(header ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${header} -DNAME=${name}
      -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${file} as ${name}" VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
