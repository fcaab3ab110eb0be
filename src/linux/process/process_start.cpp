// Reads process start times and the boot time from /proc.
#include "process_start.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "files.h"
#include "root.h"
#include "text_parse.h"

namespace lystrel::linux {

// Tokens are counted after the last ')': index 0 is the state (field 3), so index 19 is field 22.
// In "7 (a) b) S 1 ...", the ") " inside the name is skipped.
std::optional<uint64_t> ParseStartTicks(std::string_view stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // After the command name come field 3 (state) onwards; starttime is field 22.
    constexpr int kStartTimeIndex = 22 - 3;
    for (int index = 0;; ++index) {
        size_t begin = 0;
        while (begin < rest.size() && rest[begin] == ' ') ++begin;
        size_t end = begin;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n') ++end;
        // Running out of text, or reaching the newline, before field 22 gives an empty token and
        // so none.
        if (begin == end) return std::nullopt;
        if (index == kStartTimeIndex) return ParseDecimal(rest.substr(begin, end - begin));
        rest.remove_prefix(end);
    }
}

std::optional<uint64_t> ParseBootTime(std::string_view procStat) {
    std::optional<std::string_view> line = LabelledLine(procStat, "btime ");
    if (!line) return std::nullopt;
    while (!line->empty() && line->front() == ' ') line->remove_prefix(1);
    while (!line->empty() && (line->back() == ' ' || line->back() == '\r')) line->remove_suffix(1);
    // ParseDecimal gets the value with any padding spaces and a trailing carriage return trimmed
    // away.
    return ParseDecimal(*line);
}

uint64_t ClockTicksPerSecond() {
    // Computed once through a function-local static; a failed or zero sysconf answer falls back to
    // 100.
    static const uint64_t ticks = [] {
        const long value = sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<uint64_t>(value) : 100u;
    }();
    return ticks;
}

std::optional<uint64_t> ReadBootTime() {
    std::string text;
    if (!ReadFile(HostPath("/proc/stat"), FileRole::Proc, text)) return std::nullopt;
    return ParseBootTime(text);
}

std::optional<uint64_t> ReadStartTicks(uint32_t pid) {
    std::string text;
    if (!ReadFile(HostPath("/proc/" + std::to_string(pid) + "/stat"), FileRole::Proc, text)) return std::nullopt;
    return ParseStartTicks(text);
}

std::optional<uint64_t> ReadStartTicksAt(int processFolder, FileRole role) {
    std::string text;
    // Clearing errno before the read lets a failure that sets none report EIO. Clearing it again
    // before parsing makes none with errno 0 mean malformed, not unreadable.
    errno = 0;
    if (!ReadFileAt(processFolder, "stat", role, text)) {
        if (errno == 0) errno = EIO;
        return std::nullopt;
    }
    errno = 0;
    return ParseStartTicks(text);
}

}  // namespace lystrel::linux
