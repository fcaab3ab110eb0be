// A report read back from its text: its lines (with a check of their ends),
// its sections and its endpoint blocks. The one report parser of the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lystrel::test {

struct ReportBlock {
    /// The section header line the block appeared under, e.g. "- IPv6 UDP ports -".
    std::string section;
    int port = -1;
    std::string protocol;
    /// The address as printed: dotted for IPv4, "[...]" for IPv6.
    std::string address;
    long pid = -1;
    std::optional<std::string> imagePath;
    std::vector<std::string> serviceLines;
    /// The text after "Port opened at (local time) : ".
    std::string openedAt;
};

struct ParsedReport {
    /// The banner's lines, up to the first section header.
    std::vector<std::string> banner;
    std::vector<std::string> sections;
    std::vector<ReportBlock> blocks;
    /// Lines the parser could not place, and where the empty lines around a
    /// block or after a header are missing; empty for a well-formed report.
    std::vector<std::string> strayLines;
};

/// Splits a report whose lines end in LF into its banner, sections and blocks.
ParsedReport ParseReport(const std::string& text);

/// The lines of a text whose every line must end in CR LF, without their
/// ends; error names the first line that does not (a bare LF, a stray CR, or
/// no end at all).
struct CrLfLines {
    std::vector<std::string> lines;
    std::string error;
};
CrLfLines SplitCrLfLines(const std::string& text);

/// The blocks of one section with the given port.
std::vector<ReportBlock> BlocksWithPort(const ParsedReport& report, const std::string& section, int port);

}  // namespace lystrel::test
