# kvx_merge_module(<target> OUTPUT <msm> SOURCE <folder> GUID <{module GUID}>)
# A merge module built at build time from a folder of tables and files
# (cmake/BuildMergeModule.cmake), rebuilt when one of them changes.
find_program(KVX_MSIBUILD msibuild REQUIRED)
find_program(KVX_GCAB gcab REQUIRED)
set(KVX_MODULE_VALIDATION ${CMAKE_SOURCE_DIR}/kits/distkit/templates/tables/_Validation.idt)

function(kvx_merge_module target)
  cmake_parse_arguments(M "" "OUTPUT;SOURCE;GUID" "" ${ARGN})
  get_filename_component(_name ${M_OUTPUT} NAME_WE)
  file(GLOB _inputs CONFIGURE_DEPENDS ${M_SOURCE}/*.idt ${M_SOURCE}/files/*)
  add_custom_command(OUTPUT ${M_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${M_SOURCE} -DWORK_DIR=${CMAKE_BINARY_DIR}/modules/${_name}
            -DOUTPUT=${M_OUTPUT} -DMSIBUILD=${KVX_MSIBUILD} -DGCAB=${KVX_GCAB} -DVERSION=${PROJECT_VERSION}
            -DMODULE_GUID=${M_GUID} -DNAME=${_name} -DVALIDATION=${KVX_MODULE_VALIDATION}
            -P ${CMAKE_SOURCE_DIR}/cmake/BuildMergeModule.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/BuildMergeModule.cmake ${KVX_MODULE_VALIDATION} ${_inputs}
    COMMENT "Building merge module ${_name}.msm"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${M_OUTPUT})
endfunction()
