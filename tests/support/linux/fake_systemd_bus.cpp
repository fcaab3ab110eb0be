/*
 * Runs a pretend systemd bus peer: the constructor binds a Unix socket and forks a child that
 * accepts on it until killed, writing each caller's pid down a pipe before serving, holding or
 * closing the connection as the chosen behaviour says. Served connections run through sd-bus in
 * server mode, with OnMessage as a filter that reads the behaviour and unit list from a
 * ServedCall. The parent reads the pipe in Connections, with a probe connection as the end marker,
 * and the destructor kills and reaps the child.
 */
#include "fake_systemd_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lystrel::test {
namespace {

// What the filter receives through sd-bus's userdata pointer; units refers to the constructor's
// vector, which stays alive in the child because Serve never returns.
struct ServedCall {
    BusBehaviour behaviour;
    const std::vector<FakeUnit>* units;
};

const char* SubStateOf(const std::string& activeState) {
    if (activeState == "activating") return "start";
    if (activeState == "reloading") return "reload";
    if (activeState == "deactivating") return "stop";
    if (activeState == "active") return "running";
    return "dead";
}

// Whether a unit is in one of the states asked for, as systemd matches them.
bool InStates(const FakeUnit& unit, char** states) {
    // No states asked for matches every unit; every unit is reported as loaded, so "loaded"
    // matches all; otherwise the active or sub state must match, as "activating" or "start" does
    // for an activating unit.
    if (states == nullptr || states[0] == nullptr) return true;
    for (char** state = states; *state != nullptr; ++state) {
        if (unit.activeState == *state || std::strcmp(*state, "loaded") == 0 ||
            std::strcmp(*state, SubStateOf(unit.activeState)) == 0)
            return true;
    }
    return false;
}

int AnswerUnits(sd_bus_message* call, const std::vector<FakeUnit>& units) {
    char** states = nullptr;
    // The caller owns the string array read here and frees it below, whatever happens while the
    // reply is built.
    int result = sd_bus_message_read_strv(call, &states);
    if (result < 0) return result;
    sd_bus_message* reply = nullptr;
    result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ssssssouso)");
    for (const FakeUnit& unit : units) {
        if (result < 0) break;
        if (!InStates(unit, states)) continue;
        // Fields in order: name, description, load, active and sub state, an empty following unit,
        // one object path, job id 0, an empty job type and job path "/".
        result = sd_bus_message_append(reply, "(ssssssouso)", unit.name.c_str(), unit.description.c_str(), "loaded",
                                       unit.activeState.c_str(), SubStateOf(unit.activeState), "",
                                       "/org/freedesktop/systemd1/unit/fake", 0u, "", "/");
    }
    for (char** state = states; state != nullptr && *state != nullptr; ++state) free(*state);
    free(states);
    if (result >= 0) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(sd_bus_message_get_bus(call), reply, nullptr);
    if (reply != nullptr) sd_bus_message_unref(reply);
    return result;
}

int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const ServedCall& served = *static_cast<const ServedCall*>(userdata);
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
    if (served.behaviour == BusBehaviour::Refuse)
        return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.AccessDenied", "refused");
    // Hello gets a fixed unique name, as the bus daemon gives each client one.
    if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus", "Hello"))
        return sd_bus_reply_method_return(message, "s", ":1.42");
    if (sd_bus_message_is_method_call(message, "org.freedesktop.systemd1.Manager", "ListUnitsByPatterns"))
        return AnswerUnits(message, *served.units);
    return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
}

// Serves one connection with sd-bus's server side until the peer leaves.
void ServeConnection(int fd, const ServedCall& served) {
    sd_bus* bus = nullptr;
    sd_id128_t id;
    if (sd_bus_new(&bus) < 0) {
        close(fd);
        return;
    }
    // The random id and server mode make sd-bus run the server side of the authentication
    // handshake on the accepted socket.
    if (sd_id128_randomize(&id) >= 0 && sd_bus_set_fd(bus, fd, fd) >= 0 && sd_bus_set_server(bus, 1, id) >= 0 &&
        sd_bus_add_filter(bus, nullptr, OnMessage, const_cast<ServedCall*>(&served)) >= 0 && sd_bus_start(bus) >= 0) {
        // Processes messages until none are left, then blocks with no timeout; an error from
        // either step, or the peer closing, ends the connection.
        while (sd_bus_is_open(bus) > 0) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) break;
            if (processed > 0) continue;
            if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
        }
    }
    sd_bus_flush_close_unref(bus);
}

// Never returns: the child loops on accept until killed. Connections are served one at a time, so
// an Answer or Refuse connection delays the next accept until its peer leaves.
[[noreturn]] void Serve(int listener, int accepted, BusBehaviour behaviour, const std::vector<FakeUnit>& units) {
    const ServedCall served{behaviour, &units};
    std::vector<int> held;
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            _exit(1);
        }
        // Each connection is recorded as the pid of the process that made it.
        ucred peer{};
        socklen_t size = sizeof peer;
        // Pid 0 is recorded when the peer's credentials cannot be read; a failed write to the pipe
        // ends the child.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) peer.pid = 0;
        if (write(accepted, &peer.pid, sizeof peer.pid) != sizeof peer.pid) _exit(1);
        switch (behaviour) {
        case BusBehaviour::Silent:
            // Kept open in held so the peer sees a connection that never speaks.
            held.push_back(fd);
            break;
        case BusBehaviour::HangUp:
            close(fd);
            break;
        default:
            ServeConnection(fd, served);
            break;
        }
    }
}

}  // namespace

FakeSystemdBus::FakeSystemdBus(std::string socketPath, BusBehaviour behaviour, std::vector<FakeUnit> units)
    : path_(std::move(socketPath)) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path too long for sun_path leaves server_ at -1, so Serving() is false.
    if (path_.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    unlink(path_.c_str());
    int pipeEnds[2];
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path_.c_str(), 0666) != 0 || listen(listener, 64) != 0 || pipe2(pipeEnds, O_CLOEXEC) != 0) {
        close(listener);
        return;
    }
    server_ = fork();
    if (server_ == 0) {
        // Each side closes the pipe end it does not use, so the reader sees end of file once the
        // child is gone.
        close(pipeEnds[0]);
        Serve(listener, pipeEnds[1], behaviour, units);
    }
    close(listener);
    close(pipeEnds[1]);
    if (server_ < 0) {
        close(pipeEnds[0]);
        return;
    }
    accepted_ = pipeEnds[0];
}

FakeSystemdBus::~FakeSystemdBus() {
    if (server_ > 0) {
        // The child's accept loop cannot catch SIGKILL; waitpid reaps it so no zombie is left.
        kill(server_, SIGKILL);
        int status = 0;
        waitpid(server_, &status, 0);
    }
    if (accepted_ >= 0) close(accepted_);
    unlink(path_.c_str());
}

unsigned FakeSystemdBus::Connections() {
    if (server_ <= 0) return counted_;
    // The probe: a process of its own that connects and ends; the peer
    // accepts it after every connection made before it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const pid_t probe = fork();
    if (probe == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        _exit(fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    if (probe < 0) return counted_;
    int status = 0;
    waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return counted_;
    pid_t peer = 0;
    while (read(accepted_, &peer, sizeof peer) == sizeof peer && peer != probe) ++counted_;
    return counted_;
}

}  // namespace lystrel::test
