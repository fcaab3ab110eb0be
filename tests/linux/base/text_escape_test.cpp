// How the layer escapes texts from Linux: readable UTF-8 passes, every byte
// that could drive a terminal, break a line or reorder what a reader sees
// becomes \xHH.
#include <gtest/gtest.h>

#include <string>

#include "text_escape.h"

namespace lystrel::test {
namespace {

struct EscapeCase {
    const char* what;
    std::string text;
    std::string escaped;
};

// Hex escapes in C++ literals take every hex digit that follows, so a
// literal is split wherever a letter or digit follows an escaped byte.
const EscapeCase kTextCases[] = {
    {"plain ASCII", "/usr/sbin/sshd", "/usr/sbin/sshd"},
    {"empty", "", ""},
    {"Cyrillic", "/opt/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/bin",
     "/opt/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/bin"},
    {"CJK", "/srv/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "/srv/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    {"four-byte sequence", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"highest code point U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"U+00A0 right after C1", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
    {"U+2027 and U+202F around the separators and overrides", "\xe2\x80\xa7\xe2\x80\xaf",
     "\xe2\x80\xa7\xe2\x80\xaf"},
    {"U+200D and U+2010 around the direction marks", "\xe2\x80\x8d\xe2\x80\x90", "\xe2\x80\x8d\xe2\x80\x90"},
    {"Arabic letter next to U+061C", "\xd8\x9b\xd8\x9d", "\xd8\x9b\xd8\x9d"},
    {"U+2065 and U+206A around the isolates", "\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
    {"newline", "a\nb", "a\\x0a" "b"},
    {"escape sequence", "x\x1b[31m", "x\\x1b[31m"},
    {"tab and carriage return", "\t\r", "\\x09\\x0d"},
    {"DEL", "a\x7f" "b", "a\\x7f" "b"},
    {"backslash", "back\\slash", "back\\\\slash"},
    {"lone C1 byte (CSI)", "a\x9b" "31m", "a\\x9b" "31m"},
    {"stray continuation byte", "\x80", "\\x80"},
    {"byte never in UTF-8", "\xff\xfe", "\\xff\\xfe"},
    {"C1 control U+009B as UTF-8", "a\xc2\x9b" "31m", "a\\xc2\\x9b" "31m"},
    {"C1 control U+0080", "\xc2\x80", "\\xc2\\x80"},
    {"C1 control U+009F", "\xc2\x9f", "\\xc2\\x9f"},
    {"U+202A left-to-right embedding", "\xe2\x80\xaa", "\\xe2\\x80\\xaa"},
    {"U+202E right-to-left override", "evil\xe2\x80\xae" "gpj.exe", "evil\\xe2\\x80\\xae" "gpj.exe"},
    {"U+2066 left-to-right isolate", "\xe2\x81\xa6", "\\xe2\\x81\\xa6"},
    {"U+2069 pop directional isolate", "\xe2\x81\xa9", "\\xe2\\x81\\xa9"},
    {"U+200E left-to-right mark", "a\xe2\x80\x8e" "b", "a\\xe2\\x80\\x8e" "b"},
    {"U+200F right-to-left mark", "\xe2\x80\x8f", "\\xe2\\x80\\x8f"},
    {"U+061C Arabic letter mark", "\xd8\x9c", "\\xd8\\x9c"},
    {"U+2028 line separator", "one\xe2\x80\xa8two", "one\\xe2\\x80\\xa8two"},
    {"U+2029 paragraph separator", "\xe2\x80\xa9", "\\xe2\\x80\\xa9"},
    {"overlong slash, two bytes", "\xc0\xaf", "\\xc0\\xaf"},
    {"overlong slash, three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
    {"overlong slash, four bytes", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
    {"overlong C1 control", "\xe0\x82\x9b", "\\xe0\\x82\\x9b"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"lead byte above F4", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
    {"sequence cut by the end", "a\xe2\x80", "a\\xe2\\x80"},
    {"lead byte before ASCII", "\xc3" "A", "\\xc3" "A"},
    {"lead byte before a valid sequence", "\xe2\xc3\xa9", "\\xe2\xc3\xa9"},
};

TEST(EscapeText, TableOfTexts) {
    for (const EscapeCase& c : kTextCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.escaped, lystrel::linux::EscapeText(c.text));
    }
}

// Every escaped text is printable ASCII or valid UTF-8 outside the escaped
// code points, whatever the input: every byte value alone and after each
// lead byte.
TEST(EscapeText, NoByteThatDrivesATerminalSurvives) {
    for (unsigned first = 1; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const char input[] = {static_cast<char>(first), static_cast<char>(second), '\0'};
            const std::string escaped = lystrel::linux::EscapeText(std::string(input, second == 0 ? 1 : 2));
            for (size_t index = 0; index < escaped.size(); ++index) {
                const unsigned char c = static_cast<unsigned char>(escaped[index]);
                ASSERT_FALSE(c < 0x20 || c == 0x7f) << first << " " << second;
                if (c == 0xc2) {
                    ASSERT_GE(static_cast<unsigned char>(escaped[index + 1]), 0xa0u) << first << " " << second;
                }
                ASSERT_FALSE(c >= 0x80 && c <= 0xbf && (index == 0 || static_cast<unsigned char>(escaped[index - 1]) < 0x80))
                    << first << " " << second;
            }
        }
    }
}

// Unit names keep systemd's own escapes readable as systemd spells them;
// any other byte that EscapeText escapes is escaped the same way.
TEST(EscapeUnitName, BackslashesStaySingle) {
    const EscapeCase cases[] = {
        {"plain", "ssh", "ssh"},
        {"systemd's escapes", "systemd-fsck@dev-disk-by\\x2duuid-1234", "systemd-fsck@dev-disk-by\\x2duuid-1234"},
        {"an escaped backslash", "a\\x5c" "b", "a\\x5c" "b"},
        {"control byte", "a\x01", "a\\x01"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 control as UTF-8", "a\xc2\x9b", "a\\xc2\\x9b"},
        {"invalid UTF-8", "a\xff", "a\\xff"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.escaped, lystrel::linux::EscapeUnitName(c.text));
    }
}

}  // namespace
}  // namespace lystrel::test
