// The capture processes: the executable started with "--capture-selection" or "--capture-quote".
#pragma once

#include <string>

namespace folvane {

// Whether the first argument selects a capture mode (byte-exact).
bool IsCaptureFlag(const std::string& argument);

}  // namespace folvane
