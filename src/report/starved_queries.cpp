// The queries of a process whose heap gives nothing at all.
#include "report.h"

namespace lystrel {

StarvedQueries::StarvedQueries(SystemQueries& platform) : platform_(platform) {}

void StarvedQueries::EnableDebugPrivilege() {}

// The socket layer's start stays the platform's, so its failure still gives the platform's own
// code in the fatal line.
int32_t StarvedQueries::StartSocketLayer() { return platform_.StartSocketLayer(); }

std::optional<ServiceSnapshot> StarvedQueries::TakeServiceSnapshot() { return std::nullopt; }

EndpointTable StarvedQueries::ReadEndpointTable(const PortSection&) {
    EndpointTable table;
    // Each section fails at once with code 8, so ReportSection prints the fetch message and
    // RunReport returns 1 after the first section.
    table.status = EndpointTable::Status::FetchFailed;
    table.fetchCode = kNotEnoughMemoryCode;
    return table;
}

// Only reached for a listed endpoint, which this class never gives.
AddressText StarvedQueries::FormatEndpointAddress(const ListeningEndpoint& endpoint) {
    return platform_.FormatEndpointAddress(endpoint);
}

std::optional<std::string> StarvedQueries::QueryProcessImagePath(uint32_t pid) {
    return platform_.QueryProcessImagePath(pid);
}

LocalCalendarTime StarvedQueries::ToLocalCalendarTime(uint64_t creationTime) {
    return platform_.ToLocalCalendarTime(creationTime);
}

}  // namespace lystrel
