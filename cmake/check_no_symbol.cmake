cmake_minimum_required(VERSION 3.25)
# Fails when the static library LIB defines a symbol whose name holds NAME:
# cmake -D LIB=... -D NAME=... -P check_no_symbol.cmake
execute_process(COMMAND nm -C --defined-only "${LIB}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${LIB}")
endif()
string(FIND "${symbols}" "${NAME}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${LIB} defines ${NAME}")
endif()
