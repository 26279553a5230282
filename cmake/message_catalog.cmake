# compile_message_catalog(PO MO): the build rule that checks the
# translation PO (an absolute path) with msgfmt and compiles it into the
# binary catalog MO, making MO's directory first.  The caller gathers its
# MO files into a target.  MSGFMT is found by po/CMakeLists.txt, which the
# top level adds before anything that compiles a catalog.
function(compile_message_catalog po mo)
  get_filename_component(dir ${mo} DIRECTORY)
  file(RELATIVE_PATH shown ${CMAKE_BINARY_DIR} ${mo})
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the message catalog ${shown}"
    VERBATIM)
endfunction()
