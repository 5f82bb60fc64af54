# muro_add_test_objects(NAME SOURCES x_test.cpp... [LIBS lib...]
#                       [LABELS label...] [RUN_SERIAL] [DEFINITIONS def...]
#                       [DEPENDS target...] [OWN_UNIT x_test.cpp...])
#
# The x_test.cpp files beside the code, linked with LIBS, join the GoogleTest
# executable of their top folder and labels (common_tests, muro_pg_tests,
# ...), which registers its test suites with CTest, one CTest test per suite.
# NAME names the sources' part of the executable in messages. LABELS say
# which peers a test needs (for example "pg"); the test script starts only
# the peers asked for. DEFINITIONS are compile definitions of the
# executable's test objects (their names are unique within the top folder);
# DEPENDS are targets that must be built before the tests run (a server
# binary). RUN_SERIAL runs every suite of the executable alone (CTest's
# RUN_SERIAL), for tests that load the machine or time what they see.
#
# One executable per folder and label set instead of one per test: every
# executable links the whole world with sanitizers, so their number is what
# the link time follows. Its test objects are one object library
# (GROUP_objects), so that a unity build (CMAKE_UNITY_BUILD, which
# scripts/test turns on) compiles them a batch at a time: every unit pays
# for the precompiled header and the instantiations its headers ask for, and
# a batch pays once for all its files. OWN_UNIT names the sources that
# define a file-local name of a neighbour's (a kPage, a Case) and are
# compiled alone. Every test object compiles with the one precompiled header
# of muro_test_pch.
function(muro_add_test_objects name)
  if(NOT MURO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RUN_SERIAL" "" "SOURCES;LIBS;LABELS;DEFINITIONS;DEPENDS;OWN_UNIT" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "muro_add_test_objects(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "muro_add_test_objects(${name}): no SOURCES")
  endif()
  foreach(source IN LISTS ARG_OWN_UNIT)
    if(NOT source IN_LIST ARG_SOURCES)
      message(FATAL_ERROR "muro_add_test_objects(${name}): OWN_UNIT ${source} is not among the SOURCES")
    endif()
  endforeach()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  list(SORT ARG_LABELS)
  list(JOIN ARG_LABELS "_" label_part)
  if(label_part)
    set(group ${top}_${label_part}_tests)
  else()
    set(group ${top}_tests)
  endif()
  if(NOT TARGET ${group})
    _muro_test_group(${group} ${top} "${ARG_LABELS}")
  endif()
  set(objects ${group}_objects)
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  target_sources(${objects} PRIVATE ${sources})
  if(ARG_OWN_UNIT)
    list(TRANSFORM ARG_OWN_UNIT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_source_files_properties(${ARG_OWN_UNIT} TARGET_DIRECTORY ${objects}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${objects} PRIVATE ${ARG_LIBS})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${objects} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${group} ${ARG_DEPENDS})
  endif()
  if(ARG_RUN_SERIAL)
    set_property(TARGET ${group} PROPERTY MURO_RUN_SERIAL ON)
  endif()
endfunction()

# The executable `group` and its CTest cases, run in the top folder `top`
# with `labels`.
function(_muro_test_group group top labels)
  add_executable(${group})
  set_target_properties(${group} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${top})
  # The test objects of every folder of the group (see muro_add_test_objects);
  # fmt as for muro_add_library.
  add_library(${group}_objects OBJECT)
  target_link_libraries(${group}_objects PRIVATE GTest::gmock GTest::gtest fmt::fmt)
  target_precompile_headers(${group}_objects REUSE_FROM muro_test_pch)
  target_link_libraries(${group} PRIVATE ${group}_objects GTest::gmock GTest::gtest_main)
  # One CTest test per suite (see MuroTestSuites.cmake), listed when the
  # executable is built.
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${group}_suites.cmake")
  list(JOIN labels "|" label_arg)
  add_custom_command(TARGET ${group} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${group}> -D OUT=${suites}
            -D WORKDIR=${PROJECT_SOURCE_DIR}/${top} -D LABELS=${label_arg} -D TOP=${top}
            -D SERIAL=$<BOOL:$<TARGET_PROPERTY:${group},MURO_RUN_SERIAL>>
            -P ${PROJECT_SOURCE_DIR}/cmake/MuroTestSuites.cmake
    BYPRODUCTS ${suites}
    VERBATIM)
  # Before the executable is built its place holds a test that fails, with
  # the group's labels, so that the peers a run needs are known from the
  # start (scripts/test starts them while the build runs).
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${group}_include.cmake")
  file(WRITE ${include_file}
    "if(EXISTS [=[${suites}]=])\n  include([=[${suites}]=])\nelse()\n"
    "  add_test([=[${group}_NOT_BUILT]=] [=[${group}_NOT_BUILT]=])\n"
    "  set_tests_properties([=[${group}_NOT_BUILT]=] PROPERTIES LABELS [=[${labels}]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
