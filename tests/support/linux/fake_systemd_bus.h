// A stand-in for systemd on its bus: a socket that a child process of the
// test serves with libsystemd's own server side of sd-bus, answering Hello
// (as the bus daemon does) and ListUnitsByPatterns (as systemd does) from a
// list of units, keeping only the units in the states the call asks for
// (its load, active or sub state among them; every unit when it asks for
// none); or a peer that misbehaves in a chosen way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lystrel::test {

/// One unit as ListUnitsByPatterns lists it.
struct FakeUnit {
    std::string name;
    std::string description;
    /// Its active state; its sub state follows from it ("running" when
    /// active, "start" when activating, "reload" when reloading, "stop"
    /// when deactivating).
    std::string activeState = "active";
};

/// How the peer behaves on each connection.
enum class BusBehaviour {
    /// Finishes the handshake and answers with the units.
    Answer,
    /// Finishes the handshake and answers every call with an error.
    Refuse,
    /// Accepts the connection and never reads or writes a byte.
    Silent,
    /// Accepts the connection and closes it at once.
    HangUp,
};

class FakeSystemdBus {
public:
    /// Listens at `socketPath` (its folder is made; anyone may connect) and
    /// serves it in a child process until the object ends.
    FakeSystemdBus(std::string socketPath, BusBehaviour behaviour, std::vector<FakeUnit> units = {});
    /// Ends the child by its pid and removes the socket.
    ~FakeSystemdBus();
    FakeSystemdBus(const FakeSystemdBus&) = delete;
    FakeSystemdBus& operator=(const FakeSystemdBus&) = delete;

    /// Whether the socket listens and its server runs.
    bool Serving() const { return server_ > 0; }
    /// How many connections the peer has accepted so far, the test's own
    /// probe left out: the probe connects last and is waited for, so every
    /// connection made before the call is counted.
    unsigned Connections();

private:
    std::string path_;
    pid_t server_ = -1;
    int accepted_ = -1;  // the pid of each accepted connection's maker
    unsigned counted_ = 0;
};

}  // namespace lystrel::test
