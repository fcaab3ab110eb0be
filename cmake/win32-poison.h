// Force-included (-include) ahead of every kernel reader of src/linux, and of
// each of their headers compiled on its own: after it, any use of a Win32
// name in a reader's code is a compile error ("attempt to use poisoned").
// The compiler sees tokens, so comments and string literals may still speak
// of these names; only code may not use them.
//
// The names are the types, constants and functions that our Win32
// declarations (src/windows/declarations.h) give, and a few more Win32 types
// of the same families. Names that the C library shares with Win32 (AF_INET, AF_INET6,
// ntohs, u_short, TRUE, FALSE) are left alone.
//
// A poisoned name is refused in system headers too, so the system headers
// that the readers include come first and are then skipped by their include
// guards. None of them uses any of these names today; a system header added
// to a reader that did would fail on it and belongs in this list.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Types and calling conventions.
#pragma GCC poison WINAPI WSAAPI CALLBACK BOOL BOOLEAN CHAR UCHAR BYTE WORD USHORT DWORD ULONG UINT
#pragma GCC poison LONG INT LONGLONG ULONGLONG PVOID LPVOID LPCVOID HANDLE PHANDLE SC_HANDLE HMODULE
#pragma GCC poison HLOCAL LPSTR LPCSTR LPWSTR LPCWSTR LPBYTE PDWORD LPDWORD PULONG LARGE_INTEGER

// Error codes and the last error.
#pragma GCC poison ERROR_SUCCESS NO_ERROR ERROR_FILE_NOT_FOUND ERROR_ACCESS_DENIED
#pragma GCC poison ERROR_INVALID_HANDLE ERROR_NOT_ENOUGH_MEMORY ERROR_INVALID_PARAMETER
#pragma GCC poison ERROR_INSUFFICIENT_BUFFER ERROR_INVALID_LEVEL ERROR_MORE_DATA
#pragma GCC poison ERROR_NOT_ALL_ASSIGNED ERROR_NO_SUCH_PRIVILEGE WSAEFAULT WSAEINVAL SOCKET_ERROR
#pragma GCC poison GetLastError SetLastError WSAGetLastError

// Handles, processes, tokens and privileges.
#pragma GCC poison MAX_PATH PROCESS_QUERY_INFORMATION PROCESS_QUERY_LIMITED_INFORMATION
#pragma GCC poison GetCurrentProcess CloseHandle OpenProcess QueryFullProcessImageNameA
#pragma GCC poison TOKEN_QUERY TOKEN_ADJUST_PRIVILEGES SE_PRIVILEGE_ENABLED LUID PLUID
#pragma GCC poison LUID_AND_ATTRIBUTES TOKEN_PRIVILEGES PTOKEN_PRIVILEGES OpenProcessToken
#pragma GCC poison LookupPrivilegeValueA AdjustTokenPrivileges

// Time.
#pragma GCC poison FILETIME LPFILETIME SYSTEMTIME LPSYSTEMTIME FileTimeToLocalFileTime
#pragma GCC poison FileTimeToSystemTime

// Windows Sockets.
#pragma GCC poison WSADATA LPWSADATA WSAPROTOCOL_INFOA LPWSAPROTOCOL_INFOA SOCKADDR LPSOCKADDR
#pragma GCC poison IN_ADDR SOCKADDR_IN IN6_ADDR SOCKADDR_IN6 WSAStartup WSAAddressToStringA

// IP Helper tables.
#pragma GCC poison TCPIP_OWNING_MODULE_SIZE TCP_TABLE_CLASS UDP_TABLE_CLASS
#pragma GCC poison TCP_TABLE_OWNER_MODULE_LISTENER UDP_TABLE_OWNER_MODULE MIB_TCP_STATE_LISTEN
#pragma GCC poison MIB_TCPROW_OWNER_MODULE PMIB_TCPROW_OWNER_MODULE MIB_TCPTABLE_OWNER_MODULE
#pragma GCC poison PMIB_TCPTABLE_OWNER_MODULE MIB_TCP6ROW_OWNER_MODULE PMIB_TCP6ROW_OWNER_MODULE
#pragma GCC poison MIB_TCP6TABLE_OWNER_MODULE PMIB_TCP6TABLE_OWNER_MODULE MIB_UDPROW_OWNER_MODULE
#pragma GCC poison PMIB_UDPROW_OWNER_MODULE MIB_UDPTABLE_OWNER_MODULE PMIB_UDPTABLE_OWNER_MODULE
#pragma GCC poison MIB_UDP6ROW_OWNER_MODULE PMIB_UDP6ROW_OWNER_MODULE MIB_UDP6TABLE_OWNER_MODULE
#pragma GCC poison PMIB_UDP6TABLE_OWNER_MODULE GetExtendedTcpTable GetExtendedUdpTable

// The Service Control Manager.
#pragma GCC poison SC_MANAGER_ENUMERATE_SERVICE SERVICE_WIN32_OWN_PROCESS SERVICE_WIN32_SHARE_PROCESS
#pragma GCC poison SERVICE_WIN32 SERVICE_ACTIVE SERVICE_INACTIVE SERVICE_STATE_ALL SERVICE_STOPPED
#pragma GCC poison SERVICE_START_PENDING SERVICE_STOP_PENDING SERVICE_RUNNING SC_ENUM_PROCESS_INFO
#pragma GCC poison SC_ENUM_TYPE SERVICE_STATUS_PROCESS ENUM_SERVICE_STATUS_PROCESSA
#pragma GCC poison LPENUM_SERVICE_STATUS_PROCESSA OpenSCManagerA EnumServicesStatusExA
