# muro_add_test(NAME SOURCES x_test.cpp... [LIBS lib...] [LABELS label...])
#
# Builds one GoogleTest executable from the x_test.cpp files beside the code
# and registers its cases with CTest. LABELS say which peers a test needs
# (for example "pg"); the test script starts only the peers asked for.
function(muro_add_test name)
  if(NOT MURO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 30)
endfunction()
