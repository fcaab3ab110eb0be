// A small machine in a fixture tree: two processes of two systemd services
// holding sockets in each of the four tables, their descriptors, images,
// start times and control groups, and systemd's answer for the services on
// a stand-in for its bus.
#pragma once

#include <cstdint>
#include <memory>

#include "fake_systemd_bus.h"
#include "fixture_tree.h"

namespace lystrel::test {

/// Process 100, in demo.service, holds 127.0.0.1:8080 (TCP), 127.0.0.1:5353
/// (UDP) and [::1]:5355 (UDP). Process 200, in linked.service, holds
/// 0.0.0.0:22 (TCP) and [::1]:8443 (TCP). systemd describes demo.service as
/// "Demo daemon overridden" and linked.service as "Linked daemon" on the
/// returned stand-in for its bus, which serves while it lives.
/// `unownedRows` listening rows without owner are added to each table, so
/// that each file takes several reads.
[[nodiscard]] std::unique_ptr<FakeSystemdBus> BuildFixtureMachine(const FixtureTree& tree, unsigned unownedRows);

constexpr uint32_t kDemoPid = 100;
constexpr uint32_t kLinkedPid = 200;
constexpr const char* kDemoImage = "/usr/sbin/demo-daemon";
constexpr const char* kLinkedImage = "/usr/bin/linked-daemon";

}  // namespace lystrel::test
