# A resource module with message strings of 253, 254 and 600 characters (ids
# 1 to 3) and a template with placeholders (id 4), for the installer errors.
set(_msgdir ${CMAKE_CURRENT_BINARY_DIR}/fixtures/sysinfo)
string(REPEAT "a" 253 _s253)
string(REPEAT "b" 254 _s254)
string(REPEAT "c" 600 _s600)
file(WRITE ${_msgdir}/messages.rc.in
  "LANGUAGE 0x09, 0x01\nSTRINGTABLE\nBEGIN\n    1 \"${_s253}\"\n    2 \"${_s254}\"\n    3 \"${_s600}\"\n"
  "    4 \"Error %1 at %2\"\nEND\n")
configure_file(${_msgdir}/messages.rc.in ${_msgdir}/messages.rc COPYONLY)
kvx_pe_module(${_msgdir}/messages.dll RC ${_msgdir}/messages.rc)
add_custom_target(kvx_sysinfo_fixtures DEPENDS ${_msgdir}/messages.dll)
add_dependencies(test_sysinfo kvx_sysinfo_fixtures)
target_compile_definitions(test_sysinfo PRIVATE KVX_MESSAGES_DLL="${_msgdir}/messages.dll")
