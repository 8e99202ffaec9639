# Builds one installer template with msibuild: cmake -DLANGID=1041
#   -DSOURCE_DIR=<this folder> -DWORK_DIR=<scratch> -DOUTPUT=<msi> -DMSIBUILD=<tool>
#   -P build-template.cmake
# The shared tables in tables/ carry @Key@ placeholders that are filled from
# texts/<LANGID>.txt (UTF-8, Key=Text lines). The code page is imported first:
# libmsi keeps non-ASCII text only in a database that has one.
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${SOURCE_DIR}/texts/${LANGID}.txt _lines ENCODING UTF-8)
set(_keys)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^#" OR _line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^([A-Za-z_]+)=(.*)$")
    message(FATAL_ERROR "texts/${LANGID}.txt: not a Key=Text line: ${_line}")
  endif()
  set(_text_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  list(APPEND _keys ${CMAKE_MATCH_1})
endforeach()
if(NOT DEFINED _text_Codepage)
  message(FATAL_ERROR "texts/${LANGID}.txt has no Codepage")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/_ForceCodepage.idt "\n\n${_text_Codepage}\t_ForceCodepage\n")
set(_imports -i ${WORK_DIR}/_ForceCodepage.idt)

file(GLOB _tables ${SOURCE_DIR}/tables/*.idt)
list(SORT _tables)
foreach(_table IN LISTS _tables)
  get_filename_component(_name ${_table} NAME)
  file(READ ${_table} _content)
  foreach(_key IN LISTS _keys)
    string(REPLACE "@${_key}@" "${_text_${_key}}" _content "${_content}")
  endforeach()
  if(_content MATCHES "@([A-Za-z_]+)@")
    message(FATAL_ERROR "texts/${LANGID}.txt has no text ${CMAKE_MATCH_1} (used by tables/${_name})")
  endif()
  file(WRITE ${WORK_DIR}/${_name} "${_content}")
  list(APPEND _imports -i ${WORK_DIR}/${_name})
endforeach()

math(EXPR _language "${LANGID}")
get_filename_component(_outdir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${_outdir})
set(_partial ${OUTPUT}.partial)
file(REMOVE ${_partial})
execute_process(
  COMMAND ${MSIBUILD} ${_partial} ${_imports}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${MSIBUILD} ${_partial} -s "Installer template" "KvxCommon" "Intel;${_language}"
          "{00000000-0000-0000-0000-00000000${LANGID}}"
  COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${_partial} ${OUTPUT})
