// systemd's own answer over its bus: the loaded service units and their
// descriptions, asked of the service manager as the Windows snapshot asks
// its service control manager, through libsystemd's sd-bus.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

namespace lystrel::linux {

/// The whole time one run gives systemd to answer, connection included, over
/// both sockets together. sd-bus's own time limits do not bound a peer that
/// accepts the connection and never finishes the handshake, so the run keeps
/// its own.
constexpr std::chrono::milliseconds kSystemdAnswerLimit{1000};

/// The socket of the system bus under the readers' root, at a fixed path:
/// no environment variable steers where the run connects.
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";
/// systemd's own socket, which only root may use: asked by root when the
/// system bus cannot be reached, as systemctl does.
constexpr const char* kSystemdPrivateSocket = "/run/systemd/private";

/// Each loaded service unit's name ("ssh.service") and its description exactly
/// as systemd gives it (the unit's name when it has none), unescaped: systemd
/// ListUnitsByPatterns over the system bus, or for root over systemd's private
/// socket when the system bus cannot be reached. None when neither answers
/// within `limit`; a connection that took the whole limit is never followed
/// by the other. The caller's capabilities must be lowered: the bus is asked
/// with the user's own rights.
std::optional<std::unordered_map<std::string, std::string>> ListServiceUnits(
    std::chrono::milliseconds limit = kSystemdAnswerLimit);

}  // namespace lystrel::linux
