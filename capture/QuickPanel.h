// The quick panel's helpers that are not members of the application object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace folvane {

// Every byte of the UTF-8 text outside A-Z a-z 0-9 - . _ ~ becomes "%" and two upper-case
// hexadecimal digits: "a b&c" gives "a%20b%26c".
std::string QueryEscape(std::string_view text);

// The point written in screen.txt: exactly two pieces separated by one space, each read as the
// decimal number at its start (0 when there is none); none for any other text.
std::optional<Point> ParseScreenHint(std::string_view text);

}  // namespace folvane
