#include "app/Text.h"

#include <utf8cpp/utf8.h>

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
