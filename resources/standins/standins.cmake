# Stand-ins for the setup program and its helpers, which this library does not
# provide: small PE modules whose version block names them stand-ins, and the
# setup ini template.
set(_standins)
# VURurur.bin and VURurur.ini serve the stand-alone installer of build mode 0,
# vrsetup.bin, zqPie.exe and ZQSysInf.dll the distribution.
foreach(entry "VURurur.bin|the setup program|1" "instmsiw.exe|the Windows Installer redistributable|1"
              "MergeMod.dll|the merge module library|2" "vrsetup.bin|the distribution's setup program|1"
              "zqPie.exe|the setup program's installer engine|1" "ZQSysInf.dll|the system information library|2")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 STANDIN_FILE)
  list(GET entry 1 STANDIN_FOR)
  list(GET entry 2 STANDIN_FILETYPE)
  get_filename_component(STANDIN_NAME ${STANDIN_FILE} NAME_WE)
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/standins/${STANDIN_FILE}.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/standin.rc.in ${_rc} @ONLY)
  kvx_pe_module(${KVX_DATA_OUTPUT_DIR}/${STANDIN_FILE} RC ${_rc})
  list(APPEND _standins ${KVX_DATA_OUTPUT_DIR}/${STANDIN_FILE})
endforeach()
add_custom_command(OUTPUT ${KVX_DATA_OUTPUT_DIR}/VURurur.ini
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KVX_DATA_OUTPUT_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/VURurur.ini ${KVX_DATA_OUTPUT_DIR}/VURurur.ini
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/VURurur.ini
  VERBATIM)
list(APPEND _standins ${KVX_DATA_OUTPUT_DIR}/VURurur.ini)
add_custom_target(kvx_standins ALL DEPENDS ${_standins})
