// src/win32/: the Win32 API as src/system uses it. On Windows these are the
// toolchain's own headers; elsewhere our own declarations with the same names
// and layouts (declarations.h), implemented on Linux by the Win32 faces of
// src/win32/linux/, which in turn stand on the Win32-free kernel readers of
// src/linux/. The arrows run one way: main -> system -> win32 -> linux. The
// Win32 names are global, as the platform declares them.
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
