// src/linux/: the kernel readers. They read what Linux knows of sockets,
// processes and services (netlink socket diagnostics, /proc, systemd over its
// bus) and hand it over in plain C++ types. They know nothing of
// Win32: their include path lacks the Win32 folder, and the build compiles
// every file here with the Win32 names poisoned (cmake/win32-poison.h). The
// Win32 faces of src/win32/linux/ stand on them, never the other way round.
// Every name of the readers lives in lystrel::linux.
//
// This header: the directory under which every reader reads. "/" for the
// program; tests point it at fixture trees.
#pragma once

#include <string>
#include <string_view>

namespace lystrel::linux {

/// The directory under which the readers read /proc and find systemd's bus
/// sockets (/run/dbus/system_bus_socket, /run/systemd/private; the presence
/// of /run/systemd/system says that systemd runs): "/" for the program;
/// tests point it at fixture trees through root_testing.h. Netlink
/// describes the live kernel: under any other root the socket tables come
/// from its /proc/net.
const std::string& Root();
/// The host path of an absolute path such as "/proc/1/stat" under the root.
std::string HostPath(std::string_view absolute);

}  // namespace lystrel::linux
