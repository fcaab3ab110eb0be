// Lystrel: prints which TCP ports listen and which UDP endpoints are bound on
// this machine, and which processes and services hold them.
#include <cstdlib>
#include <new>

#include "platform_queries.h"
#include "report.h"

namespace {

// Memory held back for the failure of an allocation. A failed allocation
// throws std::bad_alloc, which the queries turn into the platform's error 8,
// and throwing needs a little memory of its own: without it the run would
// abort. The first failure gives the reserve back before it throws.
constexpr size_t kReserveSize = 16 * 1024;
void* reserve = nullptr;

void ReleaseReserveAndThrow() {
    std::free(reserve);
    reserve = nullptr;
    throw std::bad_alloc();
}

}  // namespace

int main() {
    lystrel::PreparePlatformProcess();
    lystrel::StdoutSink sink(lystrel::PlatformReaderGone());
    lystrel::PlatformQueries queries;
    reserve = std::malloc(kReserveSize);
    if (reserve == nullptr) {
        lystrel::StarvedQueries starved(queries);
        return lystrel::RunReport(starved, sink);
    }
    std::set_new_handler(ReleaseReserveAndThrow);
    return lystrel::RunReport(queries, sink);
}
