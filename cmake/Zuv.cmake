# Each folder is one library built from every .cpp directly inside it (and in
# the sub-folders it names), with one GoogleTest executable built from its
# tests/ folder. Adding a file needs no edit here.
set(ZUV_TEST_DATA_DIR "${CMAKE_SOURCE_DIR}/orchard/tests/data")
set(ZUV_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# zuv_folder_library(<target> DEPS <libs...> [EXCLUDE <file names...>] [SUBFOLDERS <folders...>])
# SUBFOLDERS: folders that split one layer by concern; their .cpp files belong
# to the same library.
function(zuv_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;SUBFOLDERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(sub IN LISTS ARG_SUBFOLDERS)
    file(GLOB sub_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp")
    list(APPEND sources ${sub_sources})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zuv_folder_tests(<target> DEPS <libs...> [ONE_PROCESS <Name:SuiteA,SuiteB>...]
#                  [NOT_UNDER_SANITIZERS <file names...>]
#                  [ALSO_WITHOUT_SANITIZERS <file names...>] [NEVER_UNDER_SANITIZERS])
# ONE_PROCESS: suites that run as one test in one process, because they share
# what they build once per process (proven transactions, say).
#
# Which test files a tree builds. The sanitizer tree (ZUV_SANITIZE) builds
# every file but those named NOT_UNDER_SANITIZERS (the folder says why). A
# normal tree builds every file, unless it is configured with
# ZUV_UNIT_TESTS=outside-sanitizers, as the test command's normal tree is
# when a sanitizer tree runs the rest: then it builds only the files the
# sanitizer tree leaves out and those named ALSO_WITHOUT_SANITIZERS (tests
# whose cases or code paths differ without the sanitizers); a folder whose
# code the sanitizer tree never builds says NEVER_UNDER_SANITIZERS and keeps
# all its files there.
function(zuv_folder_tests target)
  cmake_parse_arguments(ARG "NEVER_UNDER_SANITIZERS" ""
                        "DEPS;ONE_PROCESS;NOT_UNDER_SANITIZERS;ALSO_WITHOUT_SANITIZERS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  foreach(name IN LISTS ARG_NOT_UNDER_SANITIZERS ARG_ALSO_WITHOUT_SANITIZERS)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}")
      message(FATAL_ERROR "${target} names ${name}, which ${CMAKE_CURRENT_SOURCE_DIR}/tests has not")
    endif()
  endforeach()
  set(sources "")
  foreach(source IN LISTS all_sources)
    get_filename_component(name "${source}" NAME)
    set(keep ON)
    if(ZUV_SANITIZE)
      if(name IN_LIST ARG_NOT_UNDER_SANITIZERS)
        set(keep OFF)
      endif()
    elseif(ZUV_UNIT_TESTS STREQUAL "outside-sanitizers" AND NOT ARG_NEVER_UNDER_SANITIZERS)
      if(NOT name IN_LIST ARG_NOT_UNDER_SANITIZERS AND NOT name IN_LIST ARG_ALSO_WITHOUT_SANITIZERS)
        set(keep OFF)
      endif()
    endif()
    if(keep)
      list(APPEND sources "${source}")
    endif()
  endforeach()
  list(LENGTH all_sources all_count)
  list(LENGTH sources count)
  set(partial 0)
  if(NOT count EQUAL all_count)
    set(partial 1)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    ZUV_TEST_DATA_DIR="${ZUV_TEST_DATA_DIR}"
    ZUV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZUV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # One CTest test per suite: a suite's tests share one process, so what it
  # builds once per process (the proof's keys, proven transactions, chains
  # set up by SetUpTestSuite) is built once, not once per test.
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  string(REPLACE ";" "|" groups "${ARG_ONE_PROCESS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" -D "CTEST_FILE=${ctest_file}"
            -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D TEST_TIMEOUT=600 -D "GROUPS=${groups}"
            -D "PARTIAL=${partial}"
            -P "${ZUV_CMAKE_DIR}/gtest_suites.cmake"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${ctest_file}")
endfunction()
