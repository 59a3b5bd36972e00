# Fails when a test's listed name shows a parameter as raw bytes
# ("GetParam() = 40-byte object <...>"): such bytes hold pointer values, so
# the names would change from build to build. Give the parameter type a
# PrintTo or the suite a name generator. Reads what CTest lists and the
# listings of the test programs (CTest runs them by suite).
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD_DIR}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed with status ${status}")
endif()
file(GLOB_RECURSE programs "${BUILD_DIR}/*_listing.txt")
if(NOT programs)
  message(FATAL_ERROR "no listing of a test program under ${BUILD_DIR}")
endif()
foreach(program IN LISTS programs)
  file(READ "${program}" text)
  string(APPEND listing "\n${text}")
endforeach()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" raw "${listing}")
if(raw)
  list(JOIN raw "\n" lines)
  message(FATAL_ERROR "test names with raw parameter bytes:\n${lines}")
endif()
