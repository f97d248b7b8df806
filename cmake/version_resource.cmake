# veldrane_add_version_resource(<target> FILE_VERSION <a.b.c.d> [PRODUCT_VERSION <a.b.c.d>]
#                               [STRINGS <Key=Value>...])
#
# Gives a program or shared library of the system a version resource, as Windows programs carry
# one: the VS_VERSIONINFO block made by tools/make_version_resource.cpp is compiled into the
# target in the ELF section ".veldrane_version", where the platform layer's GetFileVersionInfo
# (platform/version.h) finds it. OriginalFilename and InternalName default to the name the
# module reports on Windows (<name>.exe, <name>.dll).
if(NOT TARGET make_version_resource)
  add_executable(make_version_resource ${PROJECT_SOURCE_DIR}/tools/make_version_resource.cpp)
endif()

function(veldrane_add_version_resource target)
  cmake_parse_arguments(ARG "" "FILE_VERSION;PRODUCT_VERSION" "STRINGS" ${ARGN})
  if(NOT ARG_FILE_VERSION)
    message(FATAL_ERROR "veldrane_add_version_resource(${target}): FILE_VERSION is needed")
  endif()
  if(NOT ARG_PRODUCT_VERSION)
    set(ARG_PRODUCT_VERSION "${ARG_FILE_VERSION}")
  endif()
  get_target_property(kind ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(kind STREQUAL "EXECUTABLE")
    set(type app)
    set(shown "${output_name}.exe")
  else()
    set(type dll)
    set(shown "${output_name}.dll")
  endif()
  set(args --type ${type} --file-version ${ARG_FILE_VERSION}
      --product-version ${ARG_PRODUCT_VERSION})
  set(has_original FALSE)
  set(has_internal FALSE)
  foreach(entry IN LISTS ARG_STRINGS)
    if(entry MATCHES "^OriginalFilename=")
      set(has_original TRUE)
    elseif(entry MATCHES "^InternalName=")
      set(has_internal TRUE)
    endif()
    list(APPEND args --string "${entry}")
  endforeach()
  if(NOT has_original)
    list(APPEND args --string "OriginalFilename=${shown}")
  endif()
  if(NOT has_internal)
    list(APPEND args --string "InternalName=${shown}")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND make_version_resource --output "${out}" ${args}
    DEPENDS make_version_resource
    COMMENT "Version resource of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
