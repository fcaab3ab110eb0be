// Our own declarations of the Win32 subset that the Windows code calls, for
// its native unit tests alone: the scripted fake of tests/fakes defines every
// function here, and nothing else does. Names, values and memory layouts are
// those of Windows (checked in layout_checks.cpp). Translation units that
// include this header must not include the host's socket headers: names such
// as AF_INET6 carry Windows values here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define WINAPI

// BOOL is an int, not bool. TakeServiceSnapshot tests the fetch with `!= TRUE`, so a success
// reported as any non-zero value other than 1 counts as failure there.
typedef int BOOL;
#define TRUE 1
#define FALSE 0

typedef char CHAR;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint16_t u_short;
// DWORD and ULONG are exactly 32 bits. Every row offset checked in layout_checks.cpp assumes this.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;

typedef void* PVOID;
typedef void* LPVOID;
// HANDLE and SC_HANDLE are both plain void pointers, so the compiler does not tell one kind of
// handle from another.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* SC_HANDLE;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef BYTE* LPBYTE;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef ULONG* PULONG;

// Windows aligns 64-bit integers in structures to 8 bytes on 32-bit hosts too.
typedef union alignas(8) LARGE_INTEGER_ {
    // The anonymous struct and `u` name the same two halves. FileTimeValue reads only QuadPart.
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    // QuadPart is signed. FileTimeValue casts it to uint64_t, so a negative timestamp becomes a
    // value at or above 2^63, which ToLocalCalendarTime refuses.
    LONGLONG QuadPart;
} LARGE_INTEGER;

// ---------------------------------------------------------------------------
// Error codes.

#define ERROR_SUCCESS 0
// ReadEndpointTable checks the fetch against this value. Any other code is stored as fetchCode.
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
// The table probe in ReadEndpointTable requires this answer to its one-byte buffer. Any other
// result, success included, becomes SizeProbeFailed.
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_LEVEL 124
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
// TakeServiceSnapshot requires this from GetLastError after the one-byte size call; otherwise it
// returns no snapshot.
#define ERROR_MORE_DATA 234
#define ERROR_NOT_ALL_ASSIGNED 1300
#define ERROR_NO_SUCH_PRIVILEGE 1313
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define SOCKET_ERROR (-1)

// TakeServiceSnapshot reads this right after the failed size call, so no call may reset it in
// between.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------------------
// Handles and processes.

#define MAX_PATH 260
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

HANDLE WINAPI GetCurrentProcess();
BOOL WINAPI CloseHandle(HANDLE hObject);
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// QueryProcessImagePath passes MAX_PATH as lpdwSize and never reads it back. It measures the
// result with strnlen instead.
BOOL WINAPI QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName,
                                       PDWORD lpdwSize);

// ---------------------------------------------------------------------------
// Tokens and privileges.

#define TOKEN_QUERY 0x0008
// EnableDebugPrivilege asks only this access of its own token.
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define SE_PRIVILEGE_ENABLED 0x00000002

typedef struct {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

typedef struct {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES;

typedef struct {
    DWORD PrivilegeCount;
    // The one inline entry is all EnableDebugPrivilege uses; it sets PrivilegeCount to 1, so no
    // extra storage follows.
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
// EnableDebugPrivilege passes BufferLength 0 and null for both outputs and ignores the result, so
// the previous state is never kept.
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                  PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                  PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);

// ---------------------------------------------------------------------------
// Time.

typedef struct {
    // ToLocalCalendarTime splits a 64-bit count into these halves. For example, 0x0000000500000007
    // gives low 7 and high 5.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

// Only year, month, day, hour and minute are copied out; the day of week, seconds and milliseconds
// are dropped.
typedef struct {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);

// ---------------------------------------------------------------------------
// Windows Sockets.

#define AF_INET 2
#define AF_INET6 23

// StartSocketLayer fills this on its stack and discards it, keeping only WSAStartup's return code.
typedef struct {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
} WSADATA, *LPWSADATA;

// Declared but never defined: the code only ever passes null for it, so its layout is never
// needed.
typedef struct WSAPROTOCOL_INFOA_ WSAPROTOCOL_INFOA, *LPWSAPROTOCOL_INFOA;

// FormatEndpointAddress casts its SOCKADDR_IN or SOCKADDR_IN6 to this type and passes the true
// size separately.
typedef struct {
    u_short sa_family;
    char sa_data[14];
} SOCKADDR, *LPSOCKADDR;

// FormatEndpointAddress copies the row's four address bytes straight in, so their byte order
// passes through unchanged.
typedef struct {
    union {
        struct {
            UCHAR s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            USHORT s_w1, s_w2;
        } S_un_w;
        ULONG S_addr;
    } S_un;
} IN_ADDR;

typedef struct {
    short sin_family;
    u_short sin_port;
    IN_ADDR sin_addr;
    char sin_zero[8];
} SOCKADDR_IN;

typedef struct {
    union {
        UCHAR Byte[16];
        USHORT Word[8];
    } u;
} IN6_ADDR;

// The anonymous union lets code write sin6_scope_id directly. FormatEndpointAddress sets it from
// the row's scope.
typedef struct {
    USHORT sin6_family;
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    IN6_ADDR sin6_addr;
    union {
        ULONG sin6_scope_id;
    };
} SOCKADDR_IN6;

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WINAPI WSAGetLastError();
// FormatEndpointAddress gives a length of 16 for IPv4 and 100 for IPv6. It takes any non-zero
// result as failure, and on success bounds strnlen by the same limits rather than by the returned
// length.
INT WINAPI WSAAddressToStringA(LPSOCKADDR lpsaAddress, DWORD dwAddressLength,
                               LPWSAPROTOCOL_INFOA lpProtocolInfo, LPSTR lpszAddressString,
                               LPDWORD lpdwAddressStringLength);
// PortFromRow passes in the low 16 bits of dwLocalPort. On a little-endian host, port 80 stored as
// bytes 00 50 reads as 0x5000, which this swaps to 80.
u_short WINAPI ntohs(u_short netshort);

// ---------------------------------------------------------------------------
// IP Helper: owner-module tables.

#define TCPIP_OWNING_MODULE_SIZE 16

// CallTableFunction casts section.tableClass to this enum, so the section's number must match
// these positions; OWNER_MODULE_LISTENER is 6.
typedef enum {
    TCP_TABLE_BASIC_LISTENER,
    TCP_TABLE_BASIC_CONNECTIONS,
    TCP_TABLE_BASIC_ALL,
    TCP_TABLE_OWNER_PID_LISTENER,
    TCP_TABLE_OWNER_PID_CONNECTIONS,
    TCP_TABLE_OWNER_PID_ALL,
    TCP_TABLE_OWNER_MODULE_LISTENER,
    TCP_TABLE_OWNER_MODULE_CONNECTIONS,
    TCP_TABLE_OWNER_MODULE_ALL
} TCP_TABLE_CLASS;

typedef enum {
    UDP_TABLE_BASIC,
    UDP_TABLE_OWNER_PID,
    UDP_TABLE_OWNER_MODULE
} UDP_TABLE_CLASS;

// TCP states as the tables report them.
#define MIB_TCP_STATE_LISTEN 2

// Six DWORDs fill 24 bytes, so the timestamp sits at 24 without padding and the module data at 32;
// 32 + 128 = 160.
typedef struct {
    DWORD dwState;
    DWORD dwLocalAddr;
    // Only the low 16 bits hold the port, in network byte order.
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwOwningPid;
    LARGE_INTEGER liCreateTimestamp;
    alignas(8) ULONGLONG OwningModuleInfo[TCPIP_OWNING_MODULE_SIZE];
} MIB_TCPROW_OWNER_MODULE, *PMIB_TCPROW_OWNER_MODULE;

typedef struct {
    DWORD dwNumEntries;
    // The one-row array is only a header shape. ConvertRows reads dwNumEntries and caps it by what
    // fits: with a size of 328 and a count of 5, (328 - 8) / 160 = 2 rows are read.
    MIB_TCPROW_OWNER_MODULE table[1];
} MIB_TCPTABLE_OWNER_MODULE, *PMIB_TCPTABLE_OWNER_MODULE;

// Here the state follows both addresses at 48, so IPv4 and IPv6 rows share no prefix and
// ConvertRows picks the row type by family.
typedef struct {
    UCHAR ucLocalAddr[16];
    DWORD dwLocalScopeId;
    DWORD dwLocalPort;
    UCHAR ucRemoteAddr[16];
    DWORD dwRemoteScopeId;
    DWORD dwRemotePort;
    DWORD dwState;
    DWORD dwOwningPid;
    LARGE_INTEGER liCreateTimestamp;
    alignas(8) ULONGLONG OwningModuleInfo[TCPIP_OWNING_MODULE_SIZE];
} MIB_TCP6ROW_OWNER_MODULE, *PMIB_TCP6ROW_OWNER_MODULE;

typedef struct {
    DWORD dwNumEntries;
    MIB_TCP6ROW_OWNER_MODULE table[1];
} MIB_TCP6TABLE_OWNER_MODULE, *PMIB_TCP6TABLE_OWNER_MODULE;

// Three DWORDs end at 12, so 8-byte alignment pads the timestamp to 16. The flags sit at 24 and
// the module data at 32; the row is 160 bytes.
typedef struct {
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwOwningPid;
    LARGE_INTEGER liCreateTimestamp;
    union {
        int dwFlags;
    };
    alignas(8) ULONGLONG OwningModuleInfo[TCPIP_OWNING_MODULE_SIZE];
} MIB_UDPROW_OWNER_MODULE, *PMIB_UDPROW_OWNER_MODULE;

typedef struct {
    DWORD dwNumEntries;
    MIB_UDPROW_OWNER_MODULE table[1];
} MIB_UDPTABLE_OWNER_MODULE, *PMIB_UDPTABLE_OWNER_MODULE;

// 28 bytes of address, scope, port and pid pad to 32 for the timestamp. The flags sit at 40 and
// the module data at 48, for 176 bytes.
typedef struct {
    UCHAR ucLocalAddr[16];
    DWORD dwLocalScopeId;
    DWORD dwLocalPort;
    DWORD dwOwningPid;
    LARGE_INTEGER liCreateTimestamp;
    union {
        int dwFlags;
    };
    alignas(8) ULONGLONG OwningModuleInfo[TCPIP_OWNING_MODULE_SIZE];
} MIB_UDP6ROW_OWNER_MODULE, *PMIB_UDP6ROW_OWNER_MODULE;

typedef struct {
    DWORD dwNumEntries;
    MIB_UDP6ROW_OWNER_MODULE table[1];
} MIB_UDP6TABLE_OWNER_MODULE, *PMIB_UDP6TABLE_OWNER_MODULE;

// ReadEndpointTable calls this twice through CallTableFunction: first with a size of 1 to learn
// the size, then with a buffer of that size. bOrder is always TRUE and Reserved is always 0.
DWORD WINAPI GetExtendedTcpTable(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf,
                                 TCP_TABLE_CLASS TableClass, ULONG Reserved);
DWORD WINAPI GetExtendedUdpTable(PVOID pUdpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf,
                                 UDP_TABLE_CLASS TableClass, ULONG Reserved);

// ---------------------------------------------------------------------------
// Service Control Manager.

#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
// 0x30: services in their own process and in shared processes alike.
#define SERVICE_WIN32 (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)
// TakeServiceSnapshot asks only for active services, so stopped ones never appear in a snapshot.
#define SERVICE_ACTIVE 0x00000001
#define SERVICE_INACTIVE 0x00000002
#define SERVICE_STATE_ALL (SERVICE_ACTIVE | SERVICE_INACTIVE)
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004

typedef enum { SC_ENUM_PROCESS_INFO = 0 } SC_ENUM_TYPE;

// Nine DWORDs, no padding. ConvertServiceBuffer reads only dwProcessId.
typedef struct {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS;

// ConvertServiceBuffer keeps a name only when its pointer and its terminator lie inside the
// returned buffer; otherwise the name is empty.
typedef struct {
    LPSTR lpServiceName;
    LPSTR lpDisplayName;
    SERVICE_STATUS_PROCESS ServiceStatusProcess;
} ENUM_SERVICE_STATUS_PROCESSA, *LPENUM_SERVICE_STATUS_PROCESSA;

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName,
                                DWORD dwDesiredAccess);
// TakeServiceSnapshot expects the one-byte call to fail and set pcbBytesNeeded, then carries the
// same resume handle into the fetch.
BOOL WINAPI EnumServicesStatusExA(SC_HANDLE hSCManager, SC_ENUM_TYPE InfoLevel,
                                  DWORD dwServiceType, DWORD dwServiceState, LPBYTE lpServices,
                                  DWORD cbBufSize, LPDWORD pcbBytesNeeded,
                                  LPDWORD lpServicesReturned, LPDWORD lpResumeHandle,
                                  LPCSTR pszGroupName);
