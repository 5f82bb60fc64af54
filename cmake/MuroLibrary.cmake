# muro_add_library(NAME [SOURCES src...] [PUBLIC lib...] [PRIVATE lib...]
#                  [INTERFACE lib...] [OWN_UNIT src...])
#
# The static library NAME of the calling folder from SOURCES, linked with
# the PUBLIC and PRIVATE libraries, and its alias: the first "_" of NAME
# becomes "::" (common_pg is common::pg, muro_grid_plugin is
# muro::grid_plugin). Without SOURCES it is an INTERFACE library of the
# INTERFACE libraries (a header-only package). More sources and links may be
# added to NAME afterwards.
#
# Every library compiles with the one precompiled header of muro_pch (see
# the top CMakeLists.txt), so that the headers nearly every unit includes
# are parsed once per build instead of once per unit. In a unity build
# (CMAKE_UNITY_BUILD) OWN_UNIT names the sources that define a file-local
# name of a neighbour's and are compiled alone.
function(muro_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE;INTERFACE;OWN_UNIT" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "muro_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  string(FIND "${name}" "_" cut)
  if(cut LESS 1)
    message(FATAL_ERROR "muro_add_library(${name}): the name needs a folder prefix (common_, muro_, dorv_)")
  endif()
  string(SUBSTRING "${name}" 0 ${cut} prefix)
  math(EXPR rest_start "${cut} + 1")
  string(SUBSTRING "${name}" ${rest_start} -1 rest)
  set(alias "${prefix}::${rest}")
  if(ARG_SOURCES)
    if(ARG_INTERFACE)
      message(FATAL_ERROR "muro_add_library(${name}): INTERFACE links are for a library without SOURCES")
    endif()
    add_library(${name} STATIC)
    target_sources(${name} PRIVATE ${ARG_SOURCES})
    # fmt's compile definitions (FMT_SHARED), with which the precompiled
    # header was made: the compiler uses it only where they are the same.
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} fmt::fmt)
    if(TARGET muro_pch)
      target_precompile_headers(${name} REUSE_FROM muro_pch)
    endif()
    if(ARG_OWN_UNIT)
      set_source_files_properties(${ARG_OWN_UNIT} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  else()
    if(ARG_PUBLIC OR ARG_PRIVATE)
      message(FATAL_ERROR "muro_add_library(${name}): a library without SOURCES has INTERFACE links only")
    endif()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_INTERFACE})
  endif()
  add_library(${alias} ALIAS ${name})
endfunction()
