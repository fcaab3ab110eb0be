/*
 * Plays the part of the system for the report tests: the setup methods fill four per-section
 * endpoint tables, a list pairing each endpoint with its address answer, and a map from creation
 * time to local time. The override methods then log each question to calls and answer from those
 * stores. Address answers are found by comparing whole endpoints, while times are found by
 * creation time alone, so a script must give every convertible endpoint its own creation time. A
 * repeat, or a question nothing scripted, adds a non-fatal gtest failure and returns a
 * default-constructed answer so the run can go on.
 */
#include "scripted_queries.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lystrel::test {
namespace {

// Covers every field MakeEndpoint sets, plus the raw address bytes through memcmp and the scope
// id, so two scripted endpoints must differ in at least one of family, protocol, port, pid or
// creation time to be told apart.
bool SameEndpoint(const ListeningEndpoint& a, const ListeningEndpoint& b) {
    return a.family == b.family && a.protocol == b.protocol &&
           std::memcmp(a.localAddress, b.localAddress, sizeof a.localAddress) == 0 &&
           a.scopeId == b.scopeId && a.localPort == b.localPort && a.owningPid == b.owningPid &&
           a.creationTime == b.creationTime;
}

// The number (1 to 4) of the report section with the section's family and
// protocol, or 0 when none has them.
int SectionNumber(const PortSection& section) {
    // The order of kPortSections defines the numbering used across the tests: section n is
    // kPortSections[n - 1], for example 2 is the second entry.
    for (int index = 0; index < 4; ++index) {
        if (kPortSections[index].family == section.family &&
            kPortSections[index].protocol == section.protocol)
            return index + 1;
    }
    // ReadEndpointTable turns a 0 into a logged call "ReadEndpointTable 0", a test failure and an
    // empty table.
    return 0;
}

}  // namespace

// The caller must pass a section from 1 to 4, since it indexes kPortSections without a check. Only
// family, protocol, port, pid and creation time are set; address text comes from addresses_, never
// from the endpoint's own fields.
ListeningEndpoint ScriptedQueries::MakeEndpoint(int section, uint16_t port, uint32_t pid,
                                                uint64_t creationTime) {
    ListeningEndpoint endpoint;
    endpoint.family = kPortSections[section - 1].family;
    endpoint.protocol = kPortSections[section - 1].protocol;
    endpoint.localPort = port;
    endpoint.owningPid = pid;
    endpoint.creationTime = creationTime;
    return endpoint;
}

void ScriptedQueries::AddAnswer(const ListeningEndpoint& endpoint, AddressText address) {
    for (const auto& known : addresses_) {
        // A repeat is reported but still appended; FormatEndpointAddress returns the first match,
        // so the earlier answer is the one the run sees.
        if (SameEndpoint(known.first, endpoint)) ADD_FAILURE() << "endpoint scripted twice";
    }
    addresses_.emplace_back(endpoint, std::move(address));
}

void ScriptedQueries::AddEndpoint(int section, const ScriptedEndpoint& scripted) {
    ListeningEndpoint endpoint =
        MakeEndpoint(section, scripted.port, scripted.pid, scripted.creationTime);
    // Endpoints keep the order of the calls that added them, and ReadEndpointTable hands them out
    // in that order.
    tables_[section - 1].endpoints.push_back(endpoint);
    AddressText address;
    address.ok = true;
    address.text = scripted.addressText;
    AddAnswer(endpoint, address);
    // A repeated creation time is reported and then overwritten here, so for times the later
    // answer wins.
    if (times_.count(scripted.creationTime) != 0)
        ADD_FAILURE() << "creation time " << scripted.creationTime << " scripted twice";
    times_[scripted.creationTime] = scripted.opened;
}

void ScriptedQueries::AddUnconvertibleEndpoint(int section, uint16_t port, uint32_t pid,
                                               uint64_t creationTime, int32_t errorCode) {
    ListeningEndpoint endpoint = MakeEndpoint(section, port, pid, creationTime);
    // No time is scripted because the report stops at the failed conversion before asking for the
    // local time, as the fatal-error tests expect.
    tables_[section - 1].endpoints.push_back(endpoint);
    AddressText address;
    // Only errorCode is set; ok keeps its default value.
    address.errorCode = errorCode;
    AddAnswer(endpoint, address);
}

void ScriptedQueries::FailSizeProbe(int section) {
    tables_[section - 1].status = EndpointTable::Status::SizeProbeFailed;
}

void ScriptedQueries::FailFetch(int section, int32_t code) {
    tables_[section - 1].status = EndpointTable::Status::FetchFailed;
    tables_[section - 1].fetchCode = code;
}

void ScriptedQueries::EnableDebugPrivilege() { calls.push_back("EnableDebugPrivilege"); }

int32_t ScriptedQueries::StartSocketLayer() {
    calls.push_back("StartSocketLayer");
    return socketStatus;
}

std::optional<ServiceSnapshot> ScriptedQueries::TakeServiceSnapshot() {
    calls.push_back("TakeServiceSnapshot");
    return snapshot;
}

// The section is recorded before the check, so even an unknown one shows up in sectionsRead and in
// calls.
EndpointTable ScriptedQueries::ReadEndpointTable(const PortSection& section) {
    int number = SectionNumber(section);
    calls.push_back("ReadEndpointTable " + std::to_string(number));
    sectionsRead.push_back(section);
    if (number == 0) {
        ADD_FAILURE() << "ReadEndpointTable asked for an unknown section";
        return EndpointTable{};
    }
    // Returns a copy, so a second read of the same section sees the same table and the run cannot
    // change the script.
    return tables_[number - 1];
}

AddressText ScriptedQueries::FormatEndpointAddress(const ListeningEndpoint& endpoint) {
    calls.push_back("FormatEndpointAddress " + std::to_string(endpoint.localPort));
    for (const auto& known : addresses_) {
        if (SameEndpoint(known.first, endpoint)) return known.second;
    }
    ADD_FAILURE() << "FormatEndpointAddress asked about an endpoint no table listed, port "
                  << endpoint.localPort;
    return AddressText{};
}

std::optional<std::string> ScriptedQueries::QueryProcessImagePath(uint32_t pid) {
    calls.push_back("QueryProcessImagePath " + std::to_string(pid));
    auto found = imagePaths.find(pid);
    // A missing path is normal, not a failure; the report then leaves out the image line.
    if (found == imagePaths.end()) return std::nullopt;
    return found->second;
}

LocalCalendarTime ScriptedQueries::ToLocalCalendarTime(uint64_t creationTime) {
    calls.push_back("ToLocalCalendarTime " + std::to_string(creationTime));
    auto found = times_.find(creationTime);
    // Every convertible endpoint has its time scripted by AddEndpoint, so reaching this means the
    // run asked about a time it never received.
    if (found == times_.end()) {
        ADD_FAILURE() << "ToLocalCalendarTime asked about an unscripted time " << creationTime;
        return LocalCalendarTime{};
    }
    return found->second;
}

}  // namespace lystrel::test
