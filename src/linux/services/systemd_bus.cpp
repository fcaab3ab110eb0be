// One asynchronous call to systemd, driven until it is answered or the run's
// own deadline has passed.
//
// libsystemd is loaded when the run first asks systemd, not when the program
// starts: with it the loader maps libgcrypt, liblzma, libzstd, liblz4 and
// libgpg-error too, about 2 ms of a run and 3.5 MB of address space, which a
// machine without systemd (a container, a minimal host) never needs. Only
// its types come from its header; its functions are looked up by name.
#include "systemd_bus.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fault_injection.h"
#include "root.h"
#include "text_parse.h"

namespace lystrel::linux {
namespace {

// The functions of sd-bus that the call uses, from the loaded library.
struct SdBus {
    decltype(&sd_bus_new) newBus = nullptr;
    decltype(&sd_bus_set_address) setAddress = nullptr;
    decltype(&sd_bus_set_bus_client) setBusClient = nullptr;
    decltype(&sd_bus_start) start = nullptr;
    decltype(&sd_bus_close_unref) closeUnref = nullptr;
    decltype(&sd_bus_call_method_async) callMethodAsync = nullptr;
    decltype(&sd_bus_slot_unref) slotUnref = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_wait) wait = nullptr;
    decltype(&sd_bus_message_is_method_error) isMethodError = nullptr;
    decltype(&sd_bus_message_enter_container) enterContainer = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_message_exit_container) exitContainer = nullptr;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// sd-bus, loaded once; none when the library cannot be loaded (not
// installed, or no memory left to map it) or lacks a function: then systemd
// cannot be asked, as when it does not answer. The library stays loaded for
// the rest of the run.
const SdBus* LoadSdBus() {
    static const SdBus* const loaded = []() -> const SdBus* {
        void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static SdBus calls;
        const bool bound =
            Bind(library, "sd_bus_new", calls.newBus) && Bind(library, "sd_bus_set_address", calls.setAddress) &&
            Bind(library, "sd_bus_set_bus_client", calls.setBusClient) && Bind(library, "sd_bus_start", calls.start) &&
            Bind(library, "sd_bus_close_unref", calls.closeUnref) &&
            Bind(library, "sd_bus_call_method_async", calls.callMethodAsync) &&
            Bind(library, "sd_bus_slot_unref", calls.slotUnref) && Bind(library, "sd_bus_process", calls.process) &&
            Bind(library, "sd_bus_wait", calls.wait) &&
            Bind(library, "sd_bus_message_is_method_error", calls.isMethodError) &&
            Bind(library, "sd_bus_message_enter_container", calls.enterContainer) &&
            Bind(library, "sd_bus_message_read", calls.read) &&
            Bind(library, "sd_bus_message_exit_container", calls.exitContainer);
        return bound ? &calls : nullptr;
    }();
    return loaded;
}

using Clock = std::chrono::steady_clock;
using UnitDescriptions = std::unordered_map<std::string, std::string>;

enum class Outcome {
    Answered,
    /// No connection, a peer that refused or hung up, or an error for an answer.
    Failed,
    /// Nothing within the deadline.
    TimedOut,
};

struct BusCloser {
    const SdBus* sd;
    // Closed without a flush: a flush would wait for a peer that may never read.
    void operator()(sd_bus* bus) const { sd->closeUnref(bus); }
};
struct SlotReleaser {
    const SdBus* sd;
    void operator()(sd_bus_slot* slot) const { sd->slotUnref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Slot = std::unique_ptr<sd_bus_slot, SlotReleaser>;

// The state of the one call in flight, which the reply handler fills.
struct PendingCall {
    const SdBus* sd = nullptr;
    UnitDescriptions* units = nullptr;
    bool answered = false;
    bool ok = false;
};

// The address of a socket in D-Bus form: "unix:path=" and the path, each
// byte outside the ones D-Bus lets stand as they are written as %XX.
std::string UnixAddress(std::string_view path) {
    std::string address = "unix:path=";
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '/' ||
                           byte == '.' || byte == '\\' || byte == '*';
        if (plain) {
            address.push_back(c);
        } else {
            address.push_back('%');
            address.push_back(HexDigit(byte >> 4));
            address.push_back(HexDigit(byte));
        }
    }
    return address;
}

// Reads the array of ListUnitsByPatterns: for each unit its name,
// description, load, active and sub state, followed unit, object path, job
// id, job type and job path. Keeps the service units.
int ReadUnits(const SdBus& sd, sd_bus_message* reply, UnitDescriptions& units) {
    int result = sd.enterContainer(reply, SD_BUS_TYPE_ARRAY, "(ssssssouso)");
    if (result < 0) return result;
    const char* name = nullptr;
    const char* description = nullptr;
    const char* unused = nullptr;
    uint32_t jobId = 0;
    while ((result = sd.read(reply, "(ssssssouso)", &name, &description, &unused, &unused, &unused,
                                         &unused, &unused, &jobId, &unused, &unused)) > 0) {
        if (EndsWith(name, ".service")) units.emplace(name, description);
    }
    if (result < 0) return result;
    return sd.exitContainer(reply);
}

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    PendingCall& call = *static_cast<PendingCall*>(userdata);
    call.answered = true;
    if (call.sd->isMethodError(reply, nullptr)) return 0;
    // No exception may pass through sd-bus: running out of memory here is a
    // call without an answer.
    try {
        call.ok = ReadUnits(*call.sd, reply, *call.units) >= 0;
    } catch (...) {
        call.ok = false;
    }
    if (!call.ok) call.units->clear();
    return 0;
}

// Asks systemd over one socket: as a client of the bus (a Hello first) for
// the system bus, as its direct peer for systemd's private socket.
Outcome Ask(const SdBus& sd, const std::string& socketPath, bool busClient, Clock::time_point deadline,
            UnitDescriptions& units) {
    sd_bus* opened = nullptr;
    if (sd.newBus(&opened) < 0) return Outcome::Failed;
    const Bus bus(opened, BusCloser{&sd});
    if (sd.setAddress(bus.get(), UnixAddress(socketPath).c_str()) < 0) return Outcome::Failed;
    if (sd.setBusClient(bus.get(), busClient) < 0) return Outcome::Failed;
    if (Faulted(Fault::BusConnect) || sd.start(bus.get()) < 0) return Outcome::Failed;

    PendingCall call;
    call.sd = &sd;
    call.units = &units;
    sd_bus_slot* made = nullptr;
    if (sd.callMethodAsync(bus.get(), &made, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                 "org.freedesktop.systemd1.Manager", "ListUnitsByPatterns", OnReply, &call, "asas",
                                 0, 1, "*.service") < 0)
        return Outcome::Failed;
    const Slot slot(made, SlotReleaser{&sd});
    for (;;) {
        const int processed = sd.process(bus.get(), nullptr);
        if (call.answered) return call.ok ? Outcome::Answered : Outcome::Failed;
        if (processed < 0) return Outcome::Failed;
        if (processed > 0) continue;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Outcome::TimedOut;
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now);
        const int waited = sd.wait(bus.get(), static_cast<uint64_t>(left.count()));
        if (waited < 0 && waited != -EINTR) return Outcome::Failed;
    }
}

}  // namespace

std::optional<UnitDescriptions> ListServiceUnits(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const SdBus* sd = LoadSdBus();
    if (sd == nullptr) return std::nullopt;
    UnitDescriptions units;
    const Outcome bus = Ask(*sd, HostPath(kSystemBusSocket), true, deadline, units);
    if (bus == Outcome::Answered) return units;
    // A bus that took the whole time says nothing of systemd itself: the run
    // has no time left for a second socket.
    if (bus == Outcome::TimedOut || geteuid() != 0) return std::nullopt;
    units.clear();
    if (Ask(*sd, HostPath(kSystemdPrivateSocket), false, deadline, units) == Outcome::Answered) return units;
    return std::nullopt;
}

}  // namespace lystrel::linux
