// The escaping of texts read from Linux before they reach a report.
#pragma once

#include <string>
#include <string_view>

namespace lystrel::linux {

/// Text from Linux may hold any byte but NUL, and need not be valid UTF-8.
/// Free text (an image path, a unit's description) is handed over with valid
/// UTF-8 kept readable, but with every byte \xHH that could break a report
/// line, drive a terminal or reorder what a reader sees: C0 controls, DEL,
/// bytes that are not part of a valid UTF-8 sequence (stray continuation
/// bytes, overlong forms, surrogates, code points above U+10FFFF), and the
/// bytes of the C1 controls U+0080-U+009F, of the bidirectional overrides,
/// isolates and marks U+202A-U+202E, U+2066-U+2069, U+061C, U+200E and
/// U+200F, and of the line and paragraph separators U+2028 and U+2029. A
/// backslash becomes \\, so that an escape and a literal backslash cannot be
/// confused.
std::string EscapeText(std::string_view text);

/// A systemd unit name as systemd spells it, so that it can be given back to
/// systemctl: its backslashes belong to the name (as in
/// "dev-disk-by\x2duuid") and stay single. systemd never lets a unit name
/// hold a byte that EscapeText escapes other than the backslash; should one
/// appear anyway, it is escaped as EscapeText does.
std::string EscapeUnitName(std::string_view name);

}  // namespace lystrel::linux
