// Lystrel: prints which TCP ports listen and which UDP endpoints are bound on
// this machine, and which processes and services hold them.
#include <csignal>
#include <cstdlib>
#include <new>

#include "report.h"
#include "windows_queries.h"

namespace {

// Memory held back for the failure of an allocation. A failed allocation
// throws std::bad_alloc, which the layers below turn into the platform's
// error 8, and throwing needs a little memory of its own: without it the
// run would abort. The first failure gives the reserve back before it throws.
constexpr size_t kReserveSize = 16 * 1024;
void* reserve = nullptr;

void ReleaseReserveAndThrow() {
    std::free(reserve);
    reserve = nullptr;
    throw std::bad_alloc();
}

// The queries of a process whose heap gives nothing at all, not even the
// reserve: every query that needs memory fails as it would fail with error
// 8, without trying, so that the run still ends with its fatal line.
class StarvedQueries : public lystrel::system::WindowsSystemQueries {
public:
    void EnableDebugPrivilege() override {}
    std::optional<lystrel::ServiceSnapshot> TakeServiceSnapshot() override { return std::nullopt; }
    lystrel::EndpointTable ReadEndpointTable(const lystrel::PortSection&) override {
        lystrel::EndpointTable table;
        table.status = lystrel::EndpointTable::Status::FetchFailed;
        table.fetchCode = 8;  // ERROR_NOT_ENOUGH_MEMORY
        return table;
    }
};

}  // namespace

int main() {
#ifdef SIGPIPE
    // A reader that goes away must not end the run: the write fails with EPIPE
    // instead, which the sink does not count as a failure.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    lystrel::StdoutSink sink(lystrel::system::StandardOutputReaderGone);
    reserve = std::malloc(kReserveSize);
    if (reserve == nullptr) {
        StarvedQueries starved;
        return lystrel::RunReport(starved, sink);
    }
    std::set_new_handler(ReleaseReserveAndThrow);
    lystrel::system::WindowsSystemQueries queries;
    return lystrel::RunReport(queries, sink);
}
