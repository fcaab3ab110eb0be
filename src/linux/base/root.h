// The directory under which every reader of src/linux reads: "/" for the
// program; tests point it at fixture trees (root_testing.h).
#pragma once

#include <string>
#include <string_view>

namespace lystrel::linux {

/// The directory under which the readers read /proc and find systemd's bus
/// sockets (/run/dbus/system_bus_socket, /run/systemd/private; the presence
/// of /run/systemd/system says that systemd runs): "/" for the program;
/// tests point it at fixture trees through root_testing.h.
const std::string& Root();
/// The host path of an absolute path such as "/proc/1/stat" under the root.
std::string HostPath(std::string_view absolute);
/// Whether the readers read the live system, whose kernel answers what no
/// file of a fixture tree can (netlink's socket tables, the owner
/// iterator, kcmp of two descriptor tables): always for the program; a
/// test that points the readers at a fixture tree turns it off.
bool ReadsLiveSystem();

}  // namespace lystrel::linux
