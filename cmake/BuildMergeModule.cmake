# Builds one merge module with msibuild and gcab:
#   cmake -DSOURCE_DIR=<module folder> -DWORK_DIR=<scratch> -DOUTPUT=<msm>
#         -DMSIBUILD=<tool> -DGCAB=<tool> -DVERSION=<x.y.z> -DMODULE_GUID=<{...}>
#         -DNAME=<title> -DVALIDATION=<template _Validation.idt>
#         -P BuildMergeModule.cmake
# The folder holds the module's tables (*.idt) and, in files/, its files,
# each named by its File key; it becomes the MergeModule.CABinet stream.
# Those files are text: their lines end in CR LF.
# "@VERSION@" in tables and files is the library's version and
# "@SIZE:<File key>@" the size of that file. The module's _Validation gets the
# template's rows of the tables it shares with the template, so that both
# describe those columns alike.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/cab)

file(GLOB _files ${SOURCE_DIR}/files/*)
list(SORT _files)
set(_entries)
foreach(_file IN LISTS _files)
  get_filename_component(_key ${_file} NAME)
  configure_file(${_file} ${WORK_DIR}/cab/${_key} @ONLY NEWLINE_STYLE CRLF)
  file(SIZE ${WORK_DIR}/cab/${_key} _size_${_key})
  list(APPEND _entries ${_key})
endforeach()

file(GLOB _tables ${SOURCE_DIR}/*.idt)
list(SORT _tables)
set(_names)
foreach(_table IN LISTS _tables)
  get_filename_component(_name ${_table} NAME_WE)
  list(APPEND _names ${_name})
endforeach()

set(_imports)
foreach(_table IN LISTS _tables)
  get_filename_component(_name ${_table} NAME)
  file(READ ${_table} _content)
  string(REPLACE "@VERSION@" "${VERSION}" _content "${_content}")
  string(REGEX MATCHALL "@SIZE:[A-Za-z0-9_.]+@" _sizes "${_content}")
  foreach(_mark IN LISTS _sizes)
    string(REGEX REPLACE "^@SIZE:(.*)@$" "\\1" _key "${_mark}")
    if(NOT DEFINED _size_${_key})
      message(FATAL_ERROR "${_name}: no file files/${_key}")
    endif()
    string(REPLACE "${_mark}" "${_size_${_key}}" _content "${_content}")
  endforeach()
  if(_name STREQUAL "_Validation.idt")
    file(STRINGS ${VALIDATION} _rules)
    foreach(_rule IN LISTS _rules)
      string(REGEX MATCH "^[^\t]+" _owner "${_rule}")
      if(_owner IN_LIST _names AND NOT _owner MATCHES "^_")
        string(APPEND _content "${_rule}\n")
      endif()
    endforeach()
  endif()
  file(WRITE ${WORK_DIR}/${_name} "${_content}")
  list(APPEND _imports -i ${WORK_DIR}/${_name})
endforeach()

execute_process(
  COMMAND ${GCAB} -c -z -n ${WORK_DIR}/MergeModule.cab ${_entries}
  WORKING_DIRECTORY ${WORK_DIR}/cab
  COMMAND_ERROR_IS_FATAL ANY)

get_filename_component(_outdir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${_outdir})
set(_partial ${OUTPUT}.partial)
file(REMOVE ${_partial})
execute_process(
  COMMAND ${MSIBUILD} ${_partial} ${_imports} -a MergeModule.CABinet ${WORK_DIR}/MergeModule.cab
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${MSIBUILD} ${_partial} -s "${NAME}" "KvxCommon" "Intel;0" "${MODULE_GUID}"
  COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${_partial} ${OUTPUT})
