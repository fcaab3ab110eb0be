# The one way the test trees (native and Windows) register GoogleTest cases
# and give them their CTest properties.
include(GoogleTest)

# The folder of a Windows build that holds its Wine session while one is up
# (scripts/wine.sh): the Windows trees run their cases there, and the native
# tests run the Windows programs there.
set(LYSTREL_WINE_SESSION_FOLDER wine-session)

# Discovers the GoogleTest cases of `target` and sets their properties after
# discovery. Lists (several labels) cannot pass through the PROPERTIES option
# of gtest_discover_tests, which flattens them, so the properties are set by a
# script that CTest includes after the discovered tests.
#   LABELS    one or more labels
#   LOCK      a CTest resource lock that every case of the target holds
#   TIMEOUT   seconds
#   FILTER    a gtest filter; NAME then tells the discoveries of one target apart
#   PREFIX    put before each case's name (the Windows trees: wine64., wine32.)
#   FIXTURES  the CTest fixtures the cases need (the Wine sessions)
#   DISCOVERY_TIMEOUT seconds for listing the cases (default 30)
#   SKIPPED_BY_OUTPUT  a case is skipped when GoogleTest says so in its
#             output (for programs whose exit status does not tell)
#   EMULATED  the program runs under the tree's CMAKE_CROSSCOMPILING_EMULATOR
#             (Wine): its cases are listed when CTest runs, not when it is
#             built, so that a build needs no Wine; where the emulator's
#             `check` says it cannot run here, one skipped case stands for
#             them with its reason (cmake/emulated-discovery.cmake)
#   CASES     pairs of a regular expression and properties (one string,
#             NAME VALUE ...) that the cases whose name matches get too
function(lystrel_discover_tests target)
  cmake_parse_arguments(arg "SKIPPED_BY_OUTPUT;EMULATED" "FILTER;TIMEOUT;LOCK;NAME;FIXTURES;PREFIX;DISCOVERY_TIMEOUT"
    "LABELS;CASES" ${ARGN})
  set(name ${target})
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  set(discovery_args TEST_LIST ${name}_TESTS NO_PRETTY_VALUES)
  if(arg_FILTER)
    list(APPEND discovery_args TEST_FILTER "${arg_FILTER}")
  endif()
  if(arg_PREFIX)
    list(APPEND discovery_args TEST_PREFIX ${arg_PREFIX})
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 30)
  endif()
  if(arg_EMULATED)
    # Listed when CTest runs, under the tree's emulator (cmake/emulated-discovery.cmake).
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_discovery.cmake)
    file(GENERATE OUTPUT ${include} CONTENT "set(EXE [==[$<TARGET_FILE:${target}>]==])
set(EMULATOR [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])
set(CHECK [==[${CMAKE_CROSSCOMPILING_EMULATOR};check]==])
set(PREFIX [==[${arg_PREFIX}]==])
set(NAME [==[${name}_TESTS]==])
set(CASES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake]==])
set(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TIMEOUT ${arg_DISCOVERY_TIMEOUT})
include([==[${PROJECT_SOURCE_DIR}/cmake/emulated-discovery.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
  else()
    gtest_discover_tests(${target} ${discovery_args} DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
  endif()
  set(properties "LABELS [==[${arg_LABELS}]==]")
  if(arg_LOCK)
    string(APPEND properties " RESOURCE_LOCK ${arg_LOCK}")
  endif()
  if(arg_FIXTURES)
    string(APPEND properties " FIXTURES_REQUIRED ${arg_FIXTURES}")
  endif()
  if(arg_TIMEOUT)
    string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  endif()
  if(arg_SKIPPED_BY_OUTPUT)
    string(APPEND properties " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  set(cases "")
  list(LENGTH arg_CASES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR next "${index} + 1")
      list(GET arg_CASES ${index} pattern)
      list(GET arg_CASES ${next} case_properties)
      string(APPEND cases "
    if(case MATCHES [==[${pattern}]==])
      set_tests_properties(\${case} PROPERTIES ${case_properties})
    endif()")
    endforeach()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script}
    "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})
  foreach(case IN LISTS ${name}_TESTS)${cases}
  endforeach()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
