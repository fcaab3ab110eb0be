// The small parsing jobs the readers share: numbers as the kernel writes
// them, hexadecimal digits, suffixes, lines and labelled lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lystrel::linux {

/// The unsigned decimal number that `text` is, digits only; none for an
/// empty text, any other byte or a value above 2^64-1.
std::optional<uint64_t> ParseDecimal(std::string_view text);

/// A /proc entry's name as a process id: decimal digits only, 1 to 2^32-1.
std::optional<uint32_t> ParsePid(std::string_view name);

/// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

/// The lower-case hexadecimal digit of `value` (0 to 15).
inline char HexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

/// Splits off the next line of `rest`, without its line end; the last line
/// may lack one.
std::string_view NextLine(std::string_view& rest);

/// Whether `text` ends with `suffix`.
inline bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// Splits off the next blank-separated (space or tab) token of `rest`;
/// empty at the end.
std::string_view NextToken(std::string_view& rest);

/// The rest of the first line of `text` that starts with `label`, without
/// its line end; none when no line does.
std::optional<std::string_view> LabelledLine(std::string_view text, std::string_view label);

}  // namespace lystrel::linux
