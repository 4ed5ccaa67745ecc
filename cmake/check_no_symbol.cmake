cmake_minimum_required(VERSION 3.25)
# Fails when the static library or program LIB defines a symbol whose name
# (as `nm -C` prints it) matches the extended regular expression NAME, and
# names each such symbol: cmake -D LIB=... -D NAME=... -P check_no_symbol.cmake
execute_process(COMMAND nm -C --defined-only "${LIB}"
                COMMAND grep -E "${NAME}"
                OUTPUT_VARIABLE found RESULTS_VARIABLE rc ERROR_QUIET)
list(GET rc 0 nm_rc)
list(GET rc 1 grep_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${LIB}")
endif()
if(grep_rc EQUAL 0)
  message(FATAL_ERROR "${LIB} defines what matches ${NAME}:\n${found}")
elseif(NOT grep_rc EQUAL 1)
  message(FATAL_ERROR "grep could not search the symbols of ${LIB} for ${NAME}")
endif()
