# muro_add_test_objects(NAME SOURCES x_test.cpp... [LIBS lib...]
#                       [LABELS label...] [RUN_SERIAL] [DEFINITIONS def...]
#                       [DEPENDS target...])
#
# The object library NAME of the x_test.cpp files beside the code, built in
# this folder and linked with LIBS, joins the GoogleTest executable of its
# top folder and labels (common_tests, muro_pg_tests, ...), which registers
# its test suites with CTest, one CTest test per suite. LABELS say which
# peers a test needs (for example "pg"); the test script starts only the
# peers asked for. DEFINITIONS are compile definitions of these sources
# only; DEPENDS are targets that must be built before the tests run (a
# server binary). RUN_SERIAL runs every suite of the executable alone
# (CTest's RUN_SERIAL), for tests that load the machine or time what they
# see.
#
# One executable per folder and label set instead of one per test: every
# executable links the whole world with sanitizers, so their number is what
# the link time follows. Every test object compiles with the one
# precompiled header of muro_test_pch.
function(muro_add_test_objects name)
  if(NOT MURO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RUN_SERIAL" "" "SOURCES;LIBS;LABELS;DEFINITIONS;DEPENDS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "muro_add_test_objects(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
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
  add_library(${name} OBJECT ${ARG_SOURCES})
  # fmt as for muro_add_library.
  target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest fmt::fmt ${ARG_LIBS})
  target_precompile_headers(${name} REUSE_FROM muro_test_pch)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  target_link_libraries(${group} PRIVATE ${name})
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
  target_link_libraries(${group} PRIVATE GTest::gmock GTest::gtest_main)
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
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${group}_include.cmake")
  file(WRITE ${include_file}
    "if(EXISTS [=[${suites}]=])\n  include([=[${suites}]=])\nelse()\n"
    "  add_test([=[${group}_NOT_BUILT]=] [=[${group}_NOT_BUILT]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
