/*
 * Reads the tool's text report back into structures that tests can check, and splits CR LF text
 * into lines. ParseReport first splits the text into lines and takes everything before the first
 * section header as the banner. It then walks the rest, keeping the current section and the
 * current block as state. A header starts a section and closes any open block, a "PORT PROTO" line
 * opens a new block under the current section, and labelled lines fill that block's fields. Layout
 * problems and lines it cannot place go to strayLines rather than stopping the parse;
 * BlocksWithPort filters the result.
 */
#include "report_parser.h"

#include <sstream>

namespace lystrel::test {
namespace {

// Labels are matched as exact prefixes, leading spaces and padding included; the value is the rest
// of the line.
const std::string kAddress4 = "  - Listening at IP address     : ";
const std::string kAddress6 = "  - Listening at IPv6 address   : ";
const std::string kPid = "  - Responsible process PID     : ";
const std::string kImage = "  - Process image pathname      : ";
const std::string kServiceDisplay = "  - Service display name        : ";
const std::string kServiceName = "  - Service name                : ";
const std::string kOpened = "  - Port opened at (local time) : ";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

ParsedReport ParseReport(const std::string& text) {
    ParsedReport report;
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);

    auto isHeader = [](const std::string& line) {
        // A header starts with "- ", is longer than 4 characters and ends in '-'; for example, "-
        // IPv6 UDP ports -".
        return StartsWith(line, "- ") && line.size() > 4 && line.back() == '-';
    };
    size_t index = 0;
    // The banner runs up to the first section header.
    for (; index < lines.size() && !isHeader(lines[index]); ++index) report.banner.push_back(lines[index]);
    std::string section;
    ReportBlock* block = nullptr;
    // Every header and every block's port line is followed by an empty line,
    // and every block ends with one.
    auto emptyAfter = [&](size_t at) { return at + 1 < lines.size() && lines[at + 1].empty(); };
    for (; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (line.empty()) continue;
        if (isHeader(line)) {
            // Empty lines are skipped, so only the line just before is checked; a block is open
            // only after some earlier line, so index - 1 is valid.
            if (block != nullptr && !lines[index - 1].empty())
                report.strayLines.push_back("no empty line before \"" + line + "\"");
            if (!emptyAfter(index)) report.strayLines.push_back("no empty line after \"" + line + "\"");
            section = line;
            report.sections.push_back(line);
            block = nullptr;
            continue;
        }
        // A port line has no leading space, and the text after its first space is exactly "TCP" or
        // "UDP": "8080 TCP" gives port 8080. atoi yields 0 for a port that is not numeric.
        const size_t blank = line.find(' ');
        if (!StartsWith(line, " ") && blank != std::string::npos &&
            (line.substr(blank + 1) == "TCP" || line.substr(blank + 1) == "UDP")) {
            if (block != nullptr && !lines[index - 1].empty())
                report.strayLines.push_back("no empty line before \"" + line + "\"");
            if (!emptyAfter(index)) report.strayLines.push_back("no empty line after \"" + line + "\"");
            report.blocks.push_back(ReportBlock());
            // push_back may move earlier blocks, but block is taken again after each push, and
            // only the newest block is ever written.
            block = &report.blocks.back();
            block->section = section;
            block->port = std::atoi(line.substr(0, blank).c_str());
            block->protocol = line.substr(blank + 1);
            continue;
        }
        // Lines under a header before any port line, like any unrecognised label, are stray.
        if (block == nullptr) {
            report.strayLines.push_back(line);
        } else if (StartsWith(line, kAddress4)) {
            block->address = line.substr(kAddress4.size());
        } else if (StartsWith(line, kAddress6)) {
            block->address = line.substr(kAddress6.size());
        } else if (StartsWith(line, kPid)) {
            block->pid = std::atol(line.substr(kPid.size()).c_str());
        } else if (StartsWith(line, kImage)) {
            block->imagePath = line.substr(kImage.size());
        } else if (StartsWith(line, kServiceDisplay) || StartsWith(line, kServiceName)) {
            // Service lines are kept whole, label included, in the order they appear.
            block->serviceLines.push_back(line);
        } else if (StartsWith(line, kOpened)) {
            block->openedAt = line.substr(kOpened.size());
            // Only the opened-at line checks for an empty line after it, because it is the last
            // line of a block.
            if (!emptyAfter(index)) report.strayLines.push_back("no empty line after \"" + line + "\"");
        } else {
            report.strayLines.push_back(line);
        }
    }
    return report;
}

CrLfLines SplitCrLfLines(const std::string& text) {
    CrLfLines split;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        const size_t carriage = text.find('\r', start);
        std::string line = text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
        const bool endsInCrLf = newline != std::string::npos && newline > start && carriage == newline - 1;
        if (!endsInCrLf) {
            split.error = "line " + std::to_string(split.lines.size() + 1) + " does not end in CR LF: \"" + line + "\"";
            return split;
        }
        line.pop_back();
        split.lines.push_back(line);
        start = newline + 1;
    }
    return split;
}

// Returns copies of the matching blocks in report order; section is compared against the whole
// header line.
std::vector<ReportBlock> BlocksWithPort(const ParsedReport& report, const std::string& section, int port) {
    std::vector<ReportBlock> found;
    for (const ReportBlock& block : report.blocks)
        if (block.section == section && block.port == port) found.push_back(block);
    return found;
}

}  // namespace lystrel::test
