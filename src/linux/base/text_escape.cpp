// The escaping of texts from Linux that may hold any byte but NUL.
#include "text_escape.h"

#include <cstdint>

#include "text_parse.h"

namespace lystrel::linux {
namespace {

// The length of the valid UTF-8 sequence at the start of `text` and its code
// point; 0 when the first byte does not begin one (overlong forms, surrogates
// and values above U+10FFFF are not valid).
size_t Utf8Sequence(std::string_view text, uint32_t& codePoint) {
    const auto byte = [&text](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80;   // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t index = 1; index < length; ++index) {
        const unsigned char next = byte(index);
        if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xBF)) return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return length;
}

// Code points that a terminal takes as commands (C1 controls), that reorder
// the text around them (bidirectional overrides, isolates and the invisible
// direction marks U+061C, U+200E and U+200F), or that some terminals and
// viewers show as a line break (U+2028, U+2029).
bool IsHiddenControl(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x061C || codePoint == 0x200E ||
           codePoint == 0x200F || (codePoint >= 0x2028 && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void AppendEscaped(std::string& out, unsigned char byte) {
    out += "\\x";
    out.push_back(HexDigit(byte >> 4));
    out.push_back(HexDigit(byte));
}

std::string Escape(std::string_view text, bool doubleBackslashes) {
    std::string out;
    out.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[index]);
        if (c < 0x20 || c == 0x7f) {
            AppendEscaped(out, c);
            ++index;
        } else if (c == '\\') {
            out += doubleBackslashes ? "\\\\" : "\\";
            ++index;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++index;
        } else {
            uint32_t codePoint = 0;
            const size_t length = Utf8Sequence(text.substr(index), codePoint);
            if (length == 0) {
                // Not valid UTF-8: this byte alone; the next is looked at anew.
                AppendEscaped(out, c);
                ++index;
            } else if (IsHiddenControl(codePoint)) {
                for (size_t part = 0; part < length; ++part)
                    AppendEscaped(out, static_cast<unsigned char>(text[index + part]));
                index += length;
            } else {
                out.append(text.substr(index, length));
                index += length;
            }
        }
    }
    return out;
}

}  // namespace

std::string EscapeText(std::string_view text) { return Escape(text, true); }

std::string EscapeUnitName(std::string_view name) { return Escape(name, false); }

}  // namespace lystrel::linux
