// Small text helpers shared by the feature code: UTF-8 validity and lengths as the log counts them,
// new UUIDs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace folvane {

// A new random UUID in its upper-case text form (version 4, RFC 4122 variant).
std::string NewUuid();
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// The length in UTF-16 code units of valid UTF-8 text (a character past U+FFFF counts two).
std::size_t Utf16Length(std::string_view utf8);
// The text cut to at most maxChars characters (never inside one), with "…" when it was longer.
std::string CutText(std::string_view utf8, std::size_t maxChars);
// The text on one line: control characters (C0, DEL, C1, the line and paragraph separators) as
// "\n", "\r", "\t" or "\u001b", bytes that are not UTF-8 as "\xff"; cut like CutText.
std::string EscapeControls(std::string_view bytes, std::size_t maxChars);
// Appends valid UTF-8 text as a JSON string literal, quotes included, escaped exactly as the
// program's JSON library writes it (characters past ASCII as they are).
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace folvane
