// Numbers, digits and labelled lines.
#include "text_parse.h"

namespace lystrel::linux {

std::optional<uint64_t> ParseDecimal(std::string_view text) {
    // 2^64-1 has 20 digits, so any longer text is refused before the loop, even one made longer
    // only by leading zeros.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // value*10+digit fits only if value <= (UINT64_MAX-digit)/10. Example: value
        // 1844674407370955161 takes digit 5 (limit 1844674407370955161) but not digit 6 (limit
        // 1844674407370955160).
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<uint32_t> ParsePid(std::string_view name) {
    // UINT32_MAX has 10 digits; a longer name is refused at once, and pid 0 below.
    if (name.size() > 10) return std::nullopt;
    const std::optional<uint64_t> value = ParseDecimal(name);
    if (!value || *value == 0 || *value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view NextToken(std::string_view& rest) {
    size_t begin = 0;
    while (begin < rest.size() && (rest[begin] == ' ' || rest[begin] == '\t')) ++begin;
    size_t end = begin;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
    const std::string_view token = rest.substr(begin, end - begin);
    // The blank that ended the token stays in `rest`; the next call skips it.
    rest.remove_prefix(end);
    return token;
}

std::string_view NextLine(std::string_view& rest) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Without a line end, the whole rest is the line and `rest` becomes empty.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

std::optional<std::string_view> LabelledLine(std::string_view text, std::string_view label) {
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        // A prefix match on each line: for label "Pid:" the line "Pid:\t42" gives "\t42", with its
        // blank kept. An empty label matches the first line.
        if (line.substr(0, label.size()) == label) return line.substr(label.size());
    }
    return std::nullopt;
}

}  // namespace lystrel::linux
