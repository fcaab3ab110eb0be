// The Win32 API as the Windows code uses it. On Windows these are the
// toolchain's own headers; natively our own declarations with the same names
// and layouts (declarations.h), which exist for the scripted fake of the unit
// tests alone: the Linux tool never uses them. The Win32 names are global,
// as the platform declares them.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winsvc.h>
#else
#include "declarations.h"
#endif
