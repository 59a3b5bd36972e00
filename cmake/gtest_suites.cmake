# Registers the tests of a GoogleTest program with CTest, one entry per test
# suite: run after the program is built (cmake -P), it lists the program's
# tests and writes a CTest file with an entry per suite that runs
# "<program> --gtest_filter=<suite>.*".
#
# One process per suite rather than per test: what a suite's tests share
# (rendered rings, prepared photographs, stitches, loaded libraries) is made
# once, not once per test.
#
# Variables: EXE (the program), WORKING_DIR, LABELS, SLOW (suites, separated
# by commas, that are labelled "slow" too), SERIAL (suites, separated by
# commas, that run alone unless CTest runs as root), TIMEOUT, COST,
# CTEST_FILE (the file written) and LISTING (the program's own listing, kept
# for the check of test names).

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "cannot list the tests of ${EXE} (status ${status}):\n${listing}\n${errors}")
endif()
file(WRITE "${LISTING}" "${listing}")

# Suites are the lines that do not start with a space: "Suite." or
# "Prefix/Suite/0.  # TypeParam = ...". gtest_main prints a first line of
# its own, which has no final full stop before the comment.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(cases 0)
set(script "")
macro(flush_suite)
  if(suite)
    list(APPEND suites "${suite}")
    set(share ${cases})
    if(share GREATER 3)
      set(share 3)
    endif()
    math(EXPR timeout "${TIMEOUT} * ${share}")
    string(APPEND script
      "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
      " TIMEOUT ${timeout}")
    set(labels ${LABELS})
    set(cost ${COST})
    if(suite IN_LIST slow_suites)
      list(APPEND labels slow)
      # Long suites start first, so that they do not end a parallel run alone.
      if(NOT cost)
        set(cost 500)
      endif()
    endif()
    if(labels)
      string(APPEND script " LABELS [==[${labels}]==]")
    endif()
    if(cost)
      string(APPEND script " COST ${cost}")
    endif()
    string(APPEND script ")\n")
    if(suite IN_LIST serial_suites)
      # Decided when CTest reads the file, by the user that runs the tests.
      string(APPEND script
        "if(NOT ostrel_test_uid STREQUAL \"0\")\n"
        "  set_tests_properties([==[${suite}]==] PROPERTIES RUN_SERIAL ON)\n"
        "endif()\n")
    endif()
  endif()
endmacro()
string(REPLACE "," ";" slow_suites "${SLOW}")
string(REPLACE "," ";" serial_suites "${SERIAL}")
if(serial_suites)
  string(APPEND script
    "execute_process(COMMAND id -u OUTPUT_VARIABLE ostrel_test_uid OUTPUT_STRIP_TRAILING_WHITESPACE)\n")
endif()
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(cases 0)
  elseif(suite AND line MATCHES "^  [^ ]")
    math(EXPR cases "${cases} + 1")
  endif()
endforeach()
flush_suite()
# A suite that must run alone and is no longer found (renamed) would run
# beside the others unnoticed.
foreach(serial IN LISTS serial_suites)
  if(NOT serial IN_LIST suites)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${EXE} has no test suite ${serial} to run alone")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
