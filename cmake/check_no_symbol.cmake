cmake_minimum_required(VERSION 3.25)
# Fails when the static library or program LIB defines a symbol whose name
# (as `nm -C` prints it) matches the regular expression NAME, and names each
# such symbol: cmake -D LIB=... -D NAME=... -P check_no_symbol.cmake
execute_process(COMMAND nm -C --defined-only "${LIB}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]*(${NAME})[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "${LIB} defines what matches ${NAME}:\n  ${found}")
endif()
