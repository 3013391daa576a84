# Client bindings for Wayland protocols that Debian's wayland-protocols does not ship.
#   vl_wayland_protocol(TARGET name XML path/to/protocol.xml)
# Runs wayland-scanner into the build tree and makes a static library `name` whose users
# include "<protocol-file-stem>-client-protocol.h" (e.g. "virtual-keyboard-unstable-v1-client-protocol.h").
include_guard(GLOBAL)
find_program(VL_WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)

function(vl_wayland_protocol)
  cmake_parse_arguments(P "" "TARGET;XML" "" ${ARGN})
  if(NOT P_TARGET OR NOT P_XML)
    message(FATAL_ERROR "vl_wayland_protocol needs TARGET and XML")
  endif()
  get_filename_component(xml ${P_XML} ABSOLUTE)
  get_filename_component(stem ${xml} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
  set(header ${dir}/${stem}-client-protocol.h)
  set(code ${dir}/${stem}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VL_WAYLAND_SCANNER} client-header ${xml} ${header}
    COMMAND ${VL_WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  add_library(${P_TARGET} STATIC ${code} ${header})
  # The generated code is not ours to warn about.
  set_source_files_properties(${code} PROPERTIES COMPILE_OPTIONS "-w")
  set_target_properties(${P_TARGET} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${P_TARGET} SYSTEM PUBLIC ${dir})
  target_link_libraries(${P_TARGET} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
