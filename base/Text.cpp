#include "base/Text.h"

#include <cstdint>
#include <cstring>

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace folvane {

std::string NewUuid() {
    std::random_device random;
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xf]);
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    // Plain ASCII, eight bytes at a time, before the full check from the first byte past it.
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= bytes.size(); i += 8) {
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return utf8::is_valid(bytes.begin() + std::ptrdiff_t(i), bytes.end());
}

void AppendJsonString(std::string& out, std::string_view utf8) {
    static const char* const kHex = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(utf8.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
    }
    out.append(utf8.data() + plain, utf8.size() - plain);
    out.push_back('"');
}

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
