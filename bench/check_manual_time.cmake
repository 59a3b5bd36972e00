# Fails when a benchmark timed by hand (UseManualTime) runs without a fixed
# number of iterations. Google Benchmark runs such a case until the time it
# is handed reaches its minimum; when each run takes much longer in wall
# time than the part it times, the case runs for many minutes. Reads what
# each benchmark program lists (BENCHES: the programs, separated by "|").
string(REPLACE "|" ";" programs "${BENCHES}")
set(unbounded "")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${program}" --benchmark_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --benchmark_list_tests failed with status ${status}")
  endif()
  string(REPLACE "\n" ";" names "${listing}")
  foreach(name IN LISTS names)
    if(name MATCHES "/manual_time" AND NOT name MATCHES "/iterations:[0-9]+")
      get_filename_component(short "${program}" NAME)
      list(APPEND unbounded "${short}: ${name}")
    endif()
  endforeach()
endforeach()
if(unbounded)
  list(JOIN unbounded "\n" lines)
  message(FATAL_ERROR "benchmarks timed by hand without a fixed number of iterations:\n${lines}")
endif()
