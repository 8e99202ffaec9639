# The installer templates RIZerurodi<LANGID>.msi shipped in the data folder,
# one per language and the language-neutral English 0009 (the default
# distribution language), made by msibuild from the tables and texts of this
# folder.
find_program(KVX_MSIBUILD msibuild REQUIRED)

set(_tpl_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _tpl_tables CONFIGURE_DEPENDS ${_tpl_dir}/tables/*.idt)
set(_tpl_outputs)
foreach(lang 1031 1033 1036 1041 1042 0009)
  set(_out ${KVX_DATA_OUTPUT_DIR}/RIZerurodi${lang}.msi)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DLANGID=${lang} -DSOURCE_DIR=${_tpl_dir}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/templates/${lang} -DOUTPUT=${_out} -DMSIBUILD=${KVX_MSIBUILD}
            -P ${_tpl_dir}/build-template.cmake
    DEPENDS ${_tpl_dir}/build-template.cmake ${_tpl_dir}/texts/${lang}.txt ${_tpl_tables}
    COMMENT "Building installer template RIZerurodi${lang}.msi"
    VERBATIM)
  list(APPEND _tpl_outputs ${_out})
endforeach()
add_custom_target(kvx_msi_templates ALL DEPENDS ${_tpl_outputs})
