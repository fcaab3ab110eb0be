// A reader may speak of Win32 in comments and texts: a DWORD here, a HANDLE
// there, GetExtendedTcpTable and MIB_TCPROW_OWNER_MODULE. None of it is code,
// so this file must compile with the poison header force-included.
#include <string_view>

/* Windows gives a socket's owner as a DWORD dwOwningPid. */
std::string_view Note() { return "a BOOL, a LONG and a WORD in a string literal"; }
