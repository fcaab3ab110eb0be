# Fails when a file under FOLDER includes a Win32 header or names a Win32
# type, in code or in comments; touches STAMP when every file is free of
# them. Run at each build of the kernel readers (src/linux), which serve any
# Linux program and know nothing of Win32:
#   cmake -DFOLDER=src/linux -DSTAMP=out.stamp -P cmake/win32-free.cmake

if(NOT FOLDER OR NOT IS_DIRECTORY "${FOLDER}")
  message(FATAL_ERROR "win32-free: FOLDER must name a folder (got '${FOLDER}')")
endif()

# Our own Win32 headers and the faces' shared header, and the Windows SDK's.
set(headers
  "win32\\.h" "declarations\\.h" "layer\\.h" "windows\\.h" "winsock2?\\.h" "ws2tcpip\\.h"
  "ws2def\\.h" "iphlpapi\\.h" "iprtrmib\\.h" "tcpmib\\.h" "udpmib\\.h" "winsvc\\.h" "winbase\\.h"
  "windef\\.h" "winnt\\.h" "winerror\\.h" "minwindef\\.h" "tlhelp32\\.h" "psapi\\.h" "sddl\\.h")
list(JOIN headers "|" header_pattern)
set(include_regex "#[ \t]*include[ \t]*[<\"]([^>\"]*/)?(${header_pattern})[>\"]")

# Win32 types and calling conventions; MIB_ and the LP/P pointer forms as prefixes.
set(types
  DWORD WORD BYTE BOOL BOOLEAN ULONG LONG UINT INT USHORT HANDLE HMODULE HLOCAL SC_HANDLE WINAPI
  WSAAPI CALLBACK LPSTR LPCSTR LPWSTR LPCWSTR LPVOID LPCVOID PVOID LPBYTE LPDWORD PDWORD PULONG
  FILETIME LPFILETIME SYSTEMTIME LPSYSTEMTIME LUID PLUID LUID_AND_ATTRIBUTES TOKEN_PRIVILEGES
  PTOKEN_PRIVILEGES SOCKADDR LPSOCKADDR SOCKADDR_IN SOCKADDR_IN6 WSADATA LPWSADATA u_short
  TCP_TABLE_CLASS UDP_TABLE_CLASS ENUM_SERVICE_STATUS_PROCESSA SERVICE_STATUS_PROCESS)
list(JOIN types "|" type_pattern)
set(type_regex "(^|[^A-Za-z0-9_])((${type_pattern})|MIB_[A-Za-z0-9_]*)([^A-Za-z0-9_]|$)")

file(GLOB_RECURSE files "${FOLDER}/*")
set(found "")
foreach(file IN LISTS files)
  # One list element per line: the characters that CMake lists treat
  # specially become harmless ones first (none of them is part of a pattern).
  file(READ "${file}" text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${include_regex}")
      string(APPEND found "\n  ${file}:${number}: includes a Win32 header: ${line}")
    elseif(line MATCHES "${type_regex}")
      string(APPEND found "\n  ${file}:${number}: names the Win32 type ${CMAKE_MATCH_2}: ${line}")
    endif()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "The kernel readers must stay Win32-free:${found}")
endif()
list(LENGTH files count)
if(STAMP)
  file(WRITE "${STAMP}" "${count} files Win32-free\n")
endif()
message(STATUS "win32-free: ${count} files under ${FOLDER}, no Win32 header or type")
