// Small text helpers shared by the feature code: UTF-8 validity and lengths as the log counts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace folvane {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// The length in UTF-16 code units of valid UTF-8 text (a character past U+FFFF counts two).
std::size_t Utf16Length(std::string_view utf8);
// Appends valid UTF-8 text as a JSON string literal, quotes included, escaped exactly as the
// program's JSON library writes it (characters past ASCII as they are).
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace folvane
