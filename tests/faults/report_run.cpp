/*
 * Runs the whole report in-process over the Linux system queries, with the planned faults armed
 * only around RunReport, and keeps its text, the text length at each flush and the parsed form.
 * The checks below read only that ReportRun. IsCompleteReport and EndsWithSizeProbeLine compare
 * the parsed headers with kSectionNames. FailedSection finds the failing section from how the text
 * ends, and EndsWithSizeProbeLine relies on it.
 */
#include "report_run.h"

#include <unistd.h>

#include "capturing_sink.h"
#include "expected_text.h"
#include "report.h"
#include "linux_queries.h"

namespace lystrel::test {
namespace {

// Section headers in report order, indexed the same way as kPortSections and kSectionNames.
const std::string kHeaders[4] = {kHeaderIPv4TCP, kHeaderIPv4UDP, kHeaderIPv6TCP,
                                 kHeaderIPv6UDP};

}  // namespace


ReportRun RunReportWithFaults(const std::vector<FaultPlan>& faults, linux::FaultWatcher watcher) {
    // Clears faults left armed by an earlier run, so only this plan's faults and watcher apply.
    linux::DisarmFaults();
    for (const FaultPlan& plan : faults) linux::ArmFault(plan.fault, plan.error, plan.occurrence);
    if (watcher != nullptr) linux::WatchFaults(watcher);
    linux::LinuxSystemQueries queries;
    CapturingSink sink;
    ReportRun run;
    run.status = RunReport(queries, sink);
    // Disarmed before the text is parsed, so the faults touch nothing but RunReport.
    linux::DisarmFaults();
    run.text = std::move(sink.text);
    run.flushedAt = std::move(sink.flushedAt);
    run.parsed = ParseReport(run.text);
    return run;
}

::testing::AssertionResult IsCompleteReport(const ReportRun& run) {
    if (run.status != 0) return ::testing::AssertionFailure() << "exit status " << run.status << "\n" << run.text;
    if (run.text.compare(0, kBanner.size(), kBanner) != 0)
        return ::testing::AssertionFailure() << "no banner:\n" << run.text;
    const std::vector<std::string> headers(std::begin(kSectionNames), std::end(kSectionNames));
    if (run.parsed.sections != headers) return ::testing::AssertionFailure() << "not four headers:\n" << run.text;
    if (!run.parsed.strayLines.empty())
        return ::testing::AssertionFailure() << "stray line \"" << run.parsed.strayLines.front() << "\"";
    if (run.text.find("Error: ") != std::string::npos)
        return ::testing::AssertionFailure() << "error line in:\n" << run.text;
    // The last flush must come at the full text length: a 500-byte text needs its final flush at
    // 500, or its tail was never flushed.
    if (run.flushedAt.empty() || run.flushedAt.back() != run.text.size())
        return ::testing::AssertionFailure() << "end of the report not flushed";
    return ::testing::AssertionSuccess();
}

int FailedSection(const ReportRun& run) {
    for (int section = 0; section < 4; ++section) {
        const std::string tail = kHeaders[section] + kPortSections[section].sizeProbeMessage;
        // A section failed when the text ends in its header followed directly by its size-probe
        // message; sections are tried in order and the first match is returned.
        if (run.text.size() >= tail.size() && run.text.compare(run.text.size() - tail.size(), tail.size(), tail) == 0)
            return section;
    }
    return -1;
}

::testing::AssertionResult EndsWithSizeProbeLine(const ReportRun& run, size_t section) {
    if (run.status != 1) return ::testing::AssertionFailure() << "exit status " << run.status << "\n" << run.text;
    if (FailedSection(run) != static_cast<int>(section))
        return ::testing::AssertionFailure() << "does not end in the size-probe line of section " << section
                                             << ":\n" << run.text;
    if (run.flushedAt.empty() || run.flushedAt.back() != run.text.size())
        return ::testing::AssertionFailure() << "fatal line not flushed";
    // One error line, and the sections before the failing one complete.
    const size_t first = run.text.find("Error: ");
    if (first != run.text.rfind("Error: ")) return ::testing::AssertionFailure() << "two error lines";
    // Headers up to and including the failing one: for section 2, the first three names.
    std::vector<std::string> headers(std::begin(kSectionNames), std::begin(kSectionNames) + section + 1);
    if (run.parsed.sections != headers) return ::testing::AssertionFailure() << "wrong headers:\n" << run.text;
    if (run.text.compare(0, kBanner.size(), kBanner) != 0)
        return ::testing::AssertionFailure() << "no banner";
    return ::testing::AssertionSuccess();
}

std::string WithoutOpeningTimes(const std::string& text) {
    static const std::string kOpened = "  - Port opened at (local time) : ";
    std::string out;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // A last line with no trailing newline runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        // Each opened-at line keeps only its prefix and a newline, so runs that differ only in
        // their times give equal text.
        out += line.compare(0, kOpened.size(), kOpened) == 0 ? kOpened + "\n" : line;
        begin = end;
    }
    return out;
}

std::string OwnImagePath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink does not add a terminator, so the returned length bounds the string; a failed read
    // gives an empty path.
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace lystrel::test
