# Run by CTest, before the cases of a Windows tree run (the discovery of
# lystrel_discover_emulated_tests): lists the GoogleTest cases of a Windows
# test program under its Wine and writes them into CASES_FILE, so that the
# build itself never needs a Wine. CTest's own discovery before the tests
# (gtest_discover_tests with DISCOVERY_MODE PRE_TEST) is not enough: it runs
# the program under the emulator with no way to ask first whether this Wine
# can run here at all, so a machine without it would show a discovery error
# instead of cases skipped with their reason, and a listing that fails would
# read as an empty suite. A listing is kept for as long as the
# program does not change; one that fails is not kept, so the next run asks
# again.
#
# Where this Wine cannot run (CHECK fails, saying why), the cases cannot even
# be listed: one case, PREFIX.unavailable, stands for them and runs CHECK
# again, which skips it with its reason (exit 77) in a developer's run and
# fails it under `make check`. Where this Wine runs but the listing fails,
# one case, PREFIX.discovery, fails with what the listing printed.
#
# Input variables: EXE, EMULATOR (a list), CHECK (a list: the command that
# says whether this Wine runs here), PREFIX, NAME (the list variable of the
# case names), CASES_FILE, WORKING_DIRECTORY, TIMEOUT.

function(quoted out)
  set(text "")
  foreach(arg ${ARGN})
    string(APPEND text " [==[${arg}]==]")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${EXE}")
  quoted(command /bin/sh -c "echo '${EXE} is not built'; exit 1")
  file(WRITE "${CASES_FILE}.missing" "add_test([==[${PREFIX}not_built]==]${command})\n")
  include("${CASES_FILE}.missing")
  return()
endif()
if(EXISTS "${CASES_FILE}" AND NOT "${EXE}" IS_NEWER_THAN "${CASES_FILE}")
  include("${CASES_FILE}")
  return()
endif()

execute_process(COMMAND ${CHECK} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  quoted(command ${CHECK})
  file(WRITE "${CASES_FILE}.unavailable"
    "add_test([==[${PREFIX}unavailable]==]${command})\n"
    "set_tests_properties([==[${PREFIX}unavailable]==] PROPERTIES SKIP_RETURN_CODE 77)\n"
    "set(${NAME} [==[${PREFIX}unavailable]==])\n")
  include("${CASES_FILE}.unavailable")
  return()
endif()

execute_process(COMMAND ${EMULATOR} "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT ${TIMEOUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  string(REPLACE "\n" " / " said "${listing} ${errors}")
  quoted(command /bin/sh -c "echo \"$1\"; exit 1" sh "the cases of ${EXE} could not be listed (${status}): ${said}")
  file(WRITE "${CASES_FILE}.failed" "add_test([==[${PREFIX}discovery]==]${command})\nset(${NAME} [==[${PREFIX}discovery]==])\n")
  include("${CASES_FILE}.failed")
  return()
endif()

# GoogleTest lists each suite ("Suite." or "Prefix/Suite.") on a line of its
# own and its cases below it, indented by two spaces; a parameter's value
# may follow after "  # ".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(names "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  string(REGEX REPLACE "\r$" "" line "${line}")
  if(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(name "${suite}${CMAKE_MATCH_1}")
    quoted(command ${EMULATOR} "${EXE}" "--gtest_filter=${name}" --gtest_also_run_disabled_tests)
    string(APPEND script "add_test([==[${PREFIX}${name}]==]${command})\n"
      "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
    string(APPEND names " [==[${PREFIX}${name}]==]")
  elseif(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  else()
    set(suite "")
  endif()
endforeach()
string(APPEND script "set(${NAME}${names})\n")
file(WRITE "${CASES_FILE}" "${script}")
file(REMOVE "${CASES_FILE}.failed" "${CASES_FILE}.unavailable" "${CASES_FILE}.missing")
include("${CASES_FILE}")
