# Fails when a test's listed name shows a parameter as raw bytes
# ("GetParam() = 40-byte object <...>"): such bytes hold pointer values, so
# the names would change from build to build. Give the parameter type a
# PrintTo or the suite a name generator.
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD_DIR}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed with status ${status}")
endif()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" raw "${listing}")
if(raw)
  list(JOIN raw "\n" lines)
  message(FATAL_ERROR "test names with raw parameter bytes:\n${lines}")
endif()
