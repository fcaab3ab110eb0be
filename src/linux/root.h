// src/linux/: the kernel readers. They read what Linux knows of sockets,
// processes and services (netlink socket diagnostics, /proc, /sys and the
// systemd unit directories) and hand it over in plain C++ types. They know
// nothing of Win32: no file here includes a Win32 header or names a Win32
// type, and the library compiles without the Win32 include folder; the Win32
// faces of src/win32/linux/ stand on them, never the other way round. Every
// name of the readers lives in lystrel::kernel.
//
// This header: the directory under which every reader reads. "/" for the
// program; tests point it at fixture trees. Standard headers only.
#pragma once

#include <string>
#include <string_view>

namespace lystrel::kernel {

/// The directory under which the readers read /proc, /sys and the unit
/// directories: "/" for the program; tests point it elsewhere through
/// root_testing.h.
const std::string& Root();
/// The host path of an absolute path such as "/proc/1/stat" under the root.
std::string HostPath(std::string_view absolute);

}  // namespace lystrel::kernel
