#include "app/Text.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cstdint>

namespace folvane {

bool IsValidUtf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;  // the first byte of a character
        if (c >= 0xF0) ++units;           // four bytes: a surrogate pair
    }
    return units;
}

}  // namespace folvane

namespace folvane {
namespace {

// The length of the well-formed UTF-8 character at the start of bytes and its code point; 0 when
// the bytes do not begin with one.
std::size_t characterLength(std::string_view bytes, std::uint32_t* code = nullptr) {
    auto it = bytes.begin();
    std::uint32_t point = 0;
    if (utf8::internal::validate_next(it, bytes.end(), point) != utf8::internal::UTF8_OK) return 0;
    if (code) *code = point;
    return std::size_t(it - bytes.begin());
}

}  // namespace

std::string CutText(std::string_view utf8, std::size_t maxChars) {
    std::size_t i = 0, chars = 0;
    while (i < utf8.size() && chars < maxChars) {
        std::size_t n = characterLength(utf8.substr(i));
        i += n ? n : 1;
        ++chars;
    }
    if (i >= utf8.size()) return std::string(utf8);
    return std::string(utf8.substr(0, i)) + "…";
}

std::string EscapeControls(std::string_view bytes, std::size_t maxChars) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(bytes.size(), maxChars * 2) + 8);
    std::size_t i = 0, chars = 0;
    for (; i < bytes.size() && chars < maxChars; ++chars) {
        std::uint32_t code = 0;
        std::size_t n = characterLength(bytes.substr(i), &code);
        if (n == 0) {
            auto b = static_cast<unsigned char>(bytes[i++]);
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
            continue;
        }
        std::string_view ch = bytes.substr(i, n);
        i += n;
        if (code == '\n') out += "\\n";
        else if (code == '\r') out += "\\r";
        else if (code == '\t') out += "\\t";
        else if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(code >> shift) & 15]);
        } else {
            out.append(ch);
        }
    }
    if (i < bytes.size()) out += "…";
    return out;
}

}  // namespace folvane
