// Small helpers on paths and files that the library's code shares.
#pragma once

#include <string>

namespace folvane {

// How long an upload may take from its start to its end, in seconds.
inline constexpr double kUploadTimeout = 300;

}  // namespace folvane
