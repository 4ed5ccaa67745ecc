cmake_minimum_required(VERSION 3.25)
# Writes a CTest file with one test per GoogleTest suite of a test program:
# cmake -D TEST_EXECUTABLE=... -D CTEST_FILE=... -D WORKING_DIR=... -D TEST_TIMEOUT=...
#       [-D "GROUPS=Name:SuiteA,SuiteB|Name2:..."] [-D PARTIAL=1] -P gtest_suites.cmake
# PARTIAL: the program holds only some of its folder's test files, so a
# group's suites may be missing (a group with none present is left out).
# Run after each link of the program (zuv_folder_tests in Zuv.cmake). A suite
# passes when all its tests pass; tests that skip themselves count as passed.
# The suites of a group run as one test, in one process.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${rc}):\n${listing}")
endif()

set(grouped "")
set(group_names "")
if(GROUPS)
  string(REPLACE "|" ";" groups "${GROUPS}")
  foreach(group IN LISTS groups)
    string(REGEX MATCH "^([^:]+):(.*)$" _ "${group}")
    set(name "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" members "${CMAKE_MATCH_2}")
    list(APPEND group_names "${name}")
    set(members_${name} "${members}")
    list(APPEND grouped ${members})
  endforeach()
endif()

function(emit name filter)
  string(APPEND content
    "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] TIMEOUT ${TEST_TIMEOUT})\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

set(content "")
set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in column 0 and end with '.', before an optional
  # "  # TypeParam = ..." comment; test lines are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND found "${suite}")
    if(NOT suite IN_LIST grouped)
      emit("${suite}" "${suite}.*")
    endif()
  endif()
endforeach()
foreach(name IN LISTS group_names)
  set(filter "")
  foreach(member IN LISTS members_${name})
    if(member IN_LIST found)
      list(APPEND filter "${member}.*")
    elseif(NOT PARTIAL)
      message(FATAL_ERROR "${TEST_EXECUTABLE} has no suite ${member} (group ${name})")
    endif()
  endforeach()
  if(filter)
    string(REPLACE ";" ":" filter "${filter}")
    emit("${name}" "${filter}")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
