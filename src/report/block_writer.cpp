// The text of one endpoint's block. The block is assembled in a fixed buffer
// and handed to the sink in a single write (or one per buffer's worth, for a
// block longer than the buffer), which keeps the writer fast enough to
// format a million blocks a second and lets it run without allocating: a
// report is written to its end even when memory has run out.
#include <cstring>

#include "report.h"

namespace lystrel {
namespace {

// The block's text, gathered in a buffer that goes to the sink when full and
// when the block ends. A plain static: only the run's main thread writes the
// report, and no sink writes a block of its own from Write.
char blockBuffer[4096];

class BlockText {
public:
    explicit BlockText(ReportSink& sink) : sink_(sink) {}

    template <size_t N>
    BlockText& Text(const char (&literal)[N]) {
        return Append(literal, N - 1);
    }
    BlockText& Text(const std::string& text) { return Append(text.data(), text.size()); }
    /// A signed decimal, as printf's %d prints it.
    BlockText& Signed(int64_t value) {
        if (value < 0) {
            Append("-", 1);
            return Digits(static_cast<uint64_t>(-(value + 1)) + 1, 1);
        }
        return Digits(static_cast<uint64_t>(value), 1);
    }
    /// An unsigned decimal zero-filled to at least minWidth digits.
    BlockText& Digits(uint64_t value, int minWidth) {
        char digits[24];
        int count = 0;
        do {
            digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < minWidth && count < static_cast<int>(sizeof digits)) digits[sizeof digits - 1 - count++] = '0';
        return Append(digits + sizeof digits - count, static_cast<size_t>(count));
    }
    /// Hands what is gathered to the sink.
    void Flush() {
        if (used_ > 0) sink_.Write(blockBuffer, used_);
        used_ = 0;
    }

private:
    BlockText& Append(const char* text, size_t size) {
        while (size > 0) {
            if (used_ == sizeof blockBuffer) Flush();
            const size_t room = sizeof blockBuffer - used_;
            const size_t part = size < room ? size : room;
            std::memcpy(blockBuffer + used_, text, part);
            used_ += part;
            text += part;
            size -= part;
        }
        return *this;
    }

    ReportSink& sink_;
    size_t used_ = 0;
};

}  // namespace

bool HostsService(const ListeningEndpoint& endpoint, const ServiceEntry& service) {
    return service.processId == endpoint.owningPid && service.processKey == endpoint.owningProcessKey;
}

void WriteEndpointBlock(ReportSink& sink, const ListeningEndpoint& endpoint,
                        const std::string& addressText, const std::string* imagePath,
                        const ServiceSnapshot* snapshot, const LocalCalendarTime& time) {
    BlockText block(sink);

    block.Signed(endpoint.localPort)
        .Text(endpoint.protocol == TransportProtocol::TCP ? " TCP\n\n" : " UDP\n\n");
    if (endpoint.family == AddressFamily::IPv4)
        block.Text("  - Listening at IP address     : ").Text(addressText).Text("\n");
    else
        block.Text("  - Listening at IPv6 address   : [").Text(addressText).Text("]\n");
    // The process id prints as a signed 32-bit decimal.
    block.Text("  - Responsible process PID     : ")
        .Signed(static_cast<int32_t>(endpoint.owningPid))
        .Text("\n");
    if (imagePath) block.Text("  - Process image pathname      : ").Text(*imagePath).Text("\n");
    if (snapshot) {
        for (const ServiceEntry& service : snapshot->entries) {
            if (!HostsService(endpoint, service)) continue;
            block.Text("  - Service display name        : ").Text(service.displayName).Text("\n");
            block.Text("  - Service name                : ").Text(service.serviceName).Text("\n");
        }
    }
    block.Text("  - Port opened at (local time) : ")
        .Digits(time.year, 4).Text("-")
        .Digits(time.month, 2).Text("-")
        .Digits(time.day, 2).Text(" ")
        .Digits(time.hour, 1).Text(":")
        .Digits(time.minute, 1).Text("\n\n");
    block.Flush();
}

}  // namespace lystrel
