# The Windows test programs, built by the same toolchain as lystrel.exe and run
# under Wine by the native test suite (tests/windows/CMakeLists.txt). They land
# in the tree's windows-tests folder, apart from lystrel.exe.
set(LYSTREL_WINDOWS_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows)

function(lystrel_windows_test_program target)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/windows-tests)
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x0600 WIN32_LEAN_AND_MEAN)
  target_link_options(${target} PRIVATE
    -static -static-libgcc -static-libstdc++ -Wl,--subsystem,console:6.0)
endfunction()

# The checks of the system queries: the very lystrel_system objects that the
# exe links, against what Wine answers by other routes.
lystrel_windows_test_program(lystrel_system_checks ${LYSTREL_WINDOWS_TESTS}/system_checks.cpp)
target_link_libraries(lystrel_system_checks PRIVATE lystrel_system iphlpapi ws2_32 advapi32)

# A child that lives until its standard input (a pipe) reaches its end.
lystrel_windows_test_program(lystrel_pipe_child ${LYSTREL_WINDOWS_TESTS}/pipe_child.cpp)

# A tiny own-process service that holds a loopback TCP listener while it runs.
lystrel_windows_test_program(lystrel_check_service ${LYSTREL_WINDOWS_TESTS}/check_service.cpp)
target_link_libraries(lystrel_check_service PRIVATE ws2_32 advapi32)

# The service checks run the real exe from their own folder: a copy of it,
# refreshed whenever the checks are built.
add_custom_target(lystrel_copy_for_checks
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows-tests
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:lystrel> ${CMAKE_BINARY_DIR}/windows-tests/lystrel.exe
  DEPENDS lystrel
  VERBATIM)
add_dependencies(lystrel_system_checks lystrel_copy_for_checks lystrel_pipe_child lystrel_check_service)

# The fatal paths: a stand-in iphlpapi.dll whose tables fail on demand, in a
# folder of its own with another copy of the exe, so that no other program
# ever loads it.
add_library(lystrel_fault_iphlpapi SHARED ${LYSTREL_WINDOWS_TESTS}/fault_iphlpapi.cpp)
set_target_properties(lystrel_fault_iphlpapi PROPERTIES
  PREFIX "" OUTPUT_NAME iphlpapi
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/windows-tests/fault)
# Undecorated export names on i686 too, as the exe imports them.
target_link_options(lystrel_fault_iphlpapi PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
add_custom_target(lystrel_copy_for_fault_checks
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows-tests/fault
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:lystrel> ${CMAKE_BINARY_DIR}/windows-tests/fault/lystrel.exe
  DEPENDS lystrel
  VERBATIM)
add_dependencies(lystrel_system_checks lystrel_fault_iphlpapi lystrel_copy_for_fault_checks)
