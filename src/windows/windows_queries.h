// src/windows/: the report's system queries over the Win32 API, in three
// files (endpoint tables with the socket layer and the address text; the
// service snapshot; process identity with the local time and the debug
// privilege), written against the Win32 functions alone, through win32.h:
// on Windows the system's own; natively, for the unit tests only, our own
// declarations (declarations.h), defined by the scripted fake of
// tests/fakes. No function body here carries a platform switch. The queries
// live in lystrel::windows; the Win32 names they call stay global, as the
// platform declares them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report.h"

namespace lystrel::windows {

class WindowsSystemQueries : public SystemQueries {
public:
    void EnableDebugPrivilege() override;
    int32_t StartSocketLayer() override;
    std::optional<ServiceSnapshot> TakeServiceSnapshot() override;
    EndpointTable ReadEndpointTable(const PortSection& section) override;
    AddressText FormatEndpointAddress(const ListeningEndpoint& endpoint) override;
    std::optional<std::string> QueryProcessImagePath(uint32_t pid) override;
    LocalCalendarTime ToLocalCalendarTime(uint64_t creationTime) override;
};

/// Whether the write to standard output that has just failed met a pipe whose
/// reader went away, by the thread's last error: ERROR_NO_DATA,
/// ERROR_PIPE_NOT_CONNECTED or ERROR_BROKEN_PIPE. StdoutSink asks it for
/// failures whose errno is not EPIPE.
bool StandardOutputReaderGone();

/// Turns a fetched owner-module table of the section's kind into endpoints.
/// Only rows that lie wholly inside the `size` bytes are read, whatever the
/// table's entry count claims.
void ConvertEndpointRows(const PortSection& section, const uint8_t* table, size_t size,
                         std::vector<ListeningEndpoint>& endpoints);

/// Turns a filled service enumeration buffer into a snapshot. Entries beyond
/// the buffer are dropped; a name that does not lie, NUL-terminated, inside
/// the buffer reads as empty.
ServiceSnapshot ConvertServiceBuffer(const uint8_t* buffer, size_t size, uint32_t count);

}  // namespace lystrel::windows
