# muro_add_library(NAME [SOURCES src...] [PUBLIC lib...] [PRIVATE lib...]
#                  [INTERFACE lib...] [OWN_UNIT src...])
#
# The static library NAME of the calling folder from SOURCES, linked with
# the PUBLIC and PRIVATE libraries, and its alias: the first "_" of NAME
# becomes "::" (common_pg is common::pg, muro_grid_plugin is
# muro::grid_plugin). Without SOURCES it is an INTERFACE library of the
# INTERFACE libraries (a header-only package). More sources and links go to
# NAME through muro_library_add, never target_sources on NAME itself.
#
# Every library compiles with the one precompiled header of muro_pch (see
# the top CMakeLists.txt), so that the headers nearly every unit includes
# are parsed once per build instead of once per unit. In a unity build
# (CMAKE_UNITY_BUILD) OWN_UNIT names the sources that define a file-local
# name of a neighbour's and are compiled alone.
#
# Pooled libraries (MURO_POOL_LIBRARIES, which the top CMakeLists.txt turns
# on for a unity build other than the fuzz build): most libraries hold one
# or two sources, and a unit pays a fixed amount for the precompiled header
# and what its headers instantiate whatever its size, so the libraries of a
# top folder compile together, in unity batches that cross library
# boundaries, into one static library (common_pool, muro_pool, dorv_pool).
# NAME is then an INTERFACE library over the pool and NAME's PUBLIC links;
# the pool takes every library's links. lld, which the pooled builds link
# with, takes each archive's members in any order. The test support
# libraries (they link GoogleTest) stay libraries of their own, so that no
# server links them.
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
    set(pooled OFF)
    if(MURO_POOL_LIBRARIES AND NOT rest STREQUAL "testing")
      set(pooled ON)
    endif()
    if(pooled)
      set(pool ${prefix}_pool)
      if(NOT TARGET ${pool})
        _muro_static_library(${pool})
      endif()
      add_library(${name} INTERFACE)
      set_property(TARGET ${name} PROPERTY MURO_POOL ${pool})
      target_link_libraries(${name} INTERFACE ${pool})
    else()
      _muro_static_library(${name})
    endif()
    muro_library_add(${name} SOURCES ${ARG_SOURCES} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE}
                     OWN_UNIT ${ARG_OWN_UNIT})
  else()
    if(ARG_PUBLIC OR ARG_PRIVATE)
      message(FATAL_ERROR "muro_add_library(${name}): a library without SOURCES has INTERFACE links only")
    endif()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_INTERFACE})
  endif()
  add_library(${alias} ALIAS ${name})
endfunction()

# muro_library_add(NAME [SOURCES src...] [PUBLIC lib...] [PRIVATE lib...]
#                  [OWN_UNIT src...])
#
# More sources and links for the library NAME of muro_add_library, pooled
# or not (see there).
function(muro_library_add name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE;OWN_UNIT" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "muro_library_add(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(source IN LISTS ARG_OWN_UNIT)
    if(NOT source IN_LIST ARG_SOURCES)
      message(FATAL_ERROR "muro_library_add(${name}): OWN_UNIT ${source} is not among the SOURCES")
    endif()
  endforeach()
  get_target_property(pool ${name} MURO_POOL)
  if(pool)
    set(target ${pool})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  else()
    set(target ${name})
  endif()
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  target_sources(${target} PRIVATE ${sources})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(ARG_OWN_UNIT)
    list(TRANSFORM ARG_OWN_UNIT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_source_files_properties(${ARG_OWN_UNIT} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# An empty static library with the flags every library compiles with.
function(_muro_static_library name)
  add_library(${name} STATIC)
  # fmt's compile definitions (FMT_SHARED), with which the precompiled
  # header was made: the compiler uses it only where they are the same.
  target_link_libraries(${name} PRIVATE fmt::fmt)
  if(TARGET muro_pch)
    target_precompile_headers(${name} REUSE_FROM muro_pch)
  endif()
endfunction()
