/*
 * Writes a small machine into a fixture tree: four /proc/net tables, a boot time, two processes
 * and a fake systemd bus. Each owned row's inode matches one process's socket:[N] fd link, which
 * ties the row to its owner, and each process's cgroup line names the unit that the bus then
 * describes.
 */
#include "fixture_machine.h"

#include <cstdio>
#include <string>

#include "proc_text.h"

namespace lystrel::test {
namespace {

const char kLoopback6[] = "00000000000000000000000001000000";

// One row of a table: `address` local, the same family's zero address remote.
std::string Row(unsigned slot, const std::string& address, unsigned port, unsigned state, unsigned long inode) {
    // An 8-character address is taken as IPv4 and gets eight zeros as its remote; any other length
    // gets 32 zeros.
    const std::string remote = address.size() == 8 ? "00000000" : std::string(32, '0');
    return ProcNetRow(slot, ProcNetEndpoint(address, port), ProcNetEndpoint(remote, 0), state, inode);
}

std::string Table(const std::string& owned, const std::string& address, unsigned state, unsigned unownedRows) {
    std::string text = kProcNetHeader;
    text += owned;
    // Extra rows start at slot 10 and port 30000 with inode 0, so no fd link matches them; 40 rows
    // give ports 30000 to 30039.
    for (unsigned row = 0; row < unownedRows; ++row) text += Row(10 + row, address, 30000 + row, state, 0);
    return text;
}

}  // namespace

// Row 2 of the TCP table (port 9000, inode 5009) has no fd link in either process.
std::unique_ptr<FakeSystemdBus> BuildFixtureMachine(const FixtureTree& tree, unsigned unownedRows) {
    // 0x0A is a listener, 0x01 an established connection, 0x07 a closed UDP socket.
    tree.Write("/proc/net/tcp", Table(Row(0, "0100007F", 8080, 0x0A, 5001) + Row(1, "00000000", 22, 0x0A, 5002) +
                                          Row(2, "0100007F", 9000, 0x01, 5009),
                                      "0100007F", 0x0A, unownedRows));
    tree.Write("/proc/net/udp", Table(Row(0, "0100007F", 5353, 0x07, 5003), "0100007F", 0x07, unownedRows));
    tree.Write("/proc/net/tcp6", Table(Row(0, kLoopback6, 8443, 0x0A, 5004), kLoopback6, 0x0A, unownedRows));
    tree.Write("/proc/net/udp6", Table(Row(0, kLoopback6, 5355, 0x07, 5005), kLoopback6, 0x07, unownedRows));
    tree.Write("/proc/stat", "cpu  1 2 3 4\nbtime 1700000000\nprocesses 300\n");

    // fd 0 links to a file, not to a socket:[N] target, beside the three socket links.
    tree.Link("/proc/100/fd/0", "/dev/null");
    tree.Link("/proc/100/fd/3", "socket:[5001]");
    tree.Link("/proc/100/fd/4", "socket:[5003]");
    tree.Link("/proc/100/fd/5", "socket:[5005]");
    tree.Link("/proc/100/exe", kDemoImage);
    tree.Write("/proc/100/stat", ProcStatText(kDemoPid, "demo-daemon", 720000));
    tree.Write("/proc/100/cgroup", "0::/system.slice/demo.service\n");

    tree.Link("/proc/200/fd/3", "socket:[5002]");
    tree.Link("/proc/200/fd/4", "socket:[5004]");
    tree.Link("/proc/200/exe", kLinkedImage);
    tree.Write("/proc/200/stat", ProcStatText(kLinkedPid, "linked-daemon", 900000));
    tree.Write("/proc/200/cgroup", "0::/system.slice/linked.service\n");

    tree.MakeFolder("/run/systemd/system");
    // The bus socket lies under the tree's path, and its unit names match the cgroup lines written
    // above.
    return std::make_unique<FakeSystemdBus>(
        tree.Path() + "/run/dbus/system_bus_socket", BusBehaviour::Answer,
        std::vector<FakeUnit>{{"demo.service", "Demo daemon overridden"}, {"linked.service", "Linked daemon"}});
}

}  // namespace lystrel::test
