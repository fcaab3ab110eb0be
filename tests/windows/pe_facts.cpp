// Reads the objdump listing of a PE image into plain fields.
#include "pe_facts.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

namespace lystrel::test {
namespace {

// Reads base-16 text into 64 bits. Every caller passes text that a hex pattern has already
// matched.
std::uint64_t Hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

// Characters pass through unsigned char, since tolower is undefined for negative values other than
// EOF. DLL names are stored lower case, so the set compares them without regard to case.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// One pass over the private headers. Outside the resource listing, a line may be a DLL Name or a
// header field; from the .rsrc heading on, lines are read as entries and leaves until the listing
// ends. The section headers are read second, because the .rsrc address needs the ImageBase from
// the first text.
PeFacts ParsePeFacts(const std::string& privateHeaders, const std::string& sectionHeaders) {
    PeFacts facts;
    const std::regex field(R"(^(\w+)\s+([0-9a-fA-F]+)\b.*)");
    const std::regex dll(R"(^\s+DLL Name: (\S+)\s*$)");
    // In the resource directory listing the indentation after the offset gives the
    // level: 3 blanks for a type, 5 for a name or id, 7 for a language.
    const std::regex entry(R"(^[0-9a-f]+( +)Entry: ID: 0x([0-9a-f]+), .*)");
    const std::regex leaf(R"(^[0-9a-f]+ +Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+),.*)");
    std::uint64_t imageBase = 0;
    bool inResources = false;
    // Entry values carry over between lines, so each leaf is recorded with the latest type, id and
    // language listed above it.
    ResourceLeaf current;

    std::istringstream lines(privateHeaders);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (line.rfind("The .rsrc Resource Directory section", 0) == 0) {
            inResources = true;
            continue;
        }
        if (inResources) {
            if (std::regex_match(line, match, entry)) {
                std::uint32_t value = static_cast<std::uint32_t>(Hex(match[2]));
                // For example, a line with 5 blanks after its offset sets id and leaves type and
                // language unchanged; any other width is ignored.
                switch (match[1].length()) {
                    case 3: current.type = value; break;
                    case 5: current.id = value; break;
                    case 7: current.language = value; break;
                    default: break;
                }
                continue;
            }
            if (std::regex_match(line, match, leaf)) {
                current.rva = static_cast<std::uint32_t>(Hex(match[1]));
                current.size = static_cast<std::uint32_t>(Hex(match[2]));
                facts.resources.push_back(current);
                continue;
            }
            // Other unmatched lines inside the listing are skipped and are never read as header
            // fields.
            if (line.find("Resources start at offset") != std::string::npos || line.empty()) {
                inResources = false;
            }
            continue;
        }
        if (std::regex_match(line, match, dll)) {
            facts.importedDlls.insert(Lower(match[1]));
            continue;
        }
        if (std::regex_match(line, match, field)) {
            const std::string name = match[1];
            const std::string value = match[2];
            // Magic and Subsystem are read as hex and the four version fields as decimal; a name
            // that appears twice keeps its last value.
            if (name == "Magic") facts.magic = static_cast<std::uint32_t>(Hex(value));
            else if (name == "Subsystem") facts.subsystem = static_cast<std::uint32_t>(Hex(value));
            else if (name == "ImageBase") imageBase = Hex(value);
            else if (name == "MajorSubsystemVersion") facts.majorSubsystemVersion = std::stoul(value);
            else if (name == "MinorSubsystemVersion") facts.minorSubsystemVersion = std::stoul(value);
            else if (name == "MajorOSystemVersion") facts.majorOsVersion = std::stoul(value);
            else if (name == "MinorOSystemVersion") facts.minorOsVersion = std::stoul(value);
        }
    }

    // "Idx Name Size VMA LMA File-off Algn" for the .rsrc section.
    const std::regex section(
        R"(^\s*\d+ \.rsrc\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+.*)");
    std::istringstream sectionLines(sectionHeaders);
    while (std::getline(sectionLines, line)) {
        if (std::regex_match(line, match, section)) {
            facts.resourceSectionSize = Hex(match[1]);
            // For example, a VMA of 0x140005000 with an ImageBase of 0x140000000 gives 0x5000. A
            // second .rsrc line would overwrite the first.
            facts.resourceSectionRva = Hex(match[2]) - imageBase;
            facts.resourceSectionFileOffset = Hex(match[3]);
        }
    }
    return facts;
}

std::optional<std::string> ResourceBytes(const PeFacts& facts, const ResourceLeaf& leaf,
                                         const std::string& exeContent) {
    // Both ends are compared in 64 bits, so rva plus size cannot wrap; the leaf must lie wholly
    // inside .rsrc by address.
    if (leaf.rva < facts.resourceSectionRva ||
        leaf.rva + std::uint64_t{leaf.size} > facts.resourceSectionRva + facts.resourceSectionSize) {
        return std::nullopt;
    }
    // For example, a section RVA of 0x5000 at file offset 0x2000 and a leaf at 0x5100 give file
    // offset 0x2100, and that offset plus the size must still fit the bytes read.
    std::uint64_t offset = facts.resourceSectionFileOffset + (leaf.rva - facts.resourceSectionRva);
    if (offset + leaf.size > exeContent.size()) {
        return std::nullopt;
    }
    return exeContent.substr(offset, leaf.size);
}

}  // namespace lystrel::test
