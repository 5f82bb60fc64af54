# Run after a test executable is built (cmake -P): lists its test suites and
# writes one CTest test per suite to OUT, each running the suite's cases in
# one process. One process per case would start the executable (large, with
# sanitizers) once per case, which costs more than most cases do.
#
# Tests are named TOP.Suite (the executable's top folder), since two folders
# may hold suites of one name.
#
#   -D EXE=path -D OUT=file.cmake -D WORKDIR=dir -D LABELS=a|b -D TOP=muro
#   [-D SERIAL=1: each test runs alone]
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE "|" ";" labels "${LABELS}")
string(REPLACE "\n" ";" lines "${listing}")
# A test that runs alone goes first (the highest COST): what it leaves idle
# while it waits goes to the fuzz build that scripts/test runs beside the
# tests, which is then still under way.
set(serial "")
if(SERIAL)
  set(serial " RUN_SERIAL TRUE COST 1000")
endif()
set(content "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column: "Suite." or "Prefix/Suite.  # TypeParam = ..."
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${TOP}.${suite}")
    string(APPEND content
      "add_test([=[${name}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=] LABELS [=[${labels}]=]${serial})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
