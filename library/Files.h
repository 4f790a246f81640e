// Small helpers on paths and files that the library's code shares.
#pragma once

#include <string>

namespace folvane {

// How long an upload may take from its start to its end, in seconds.
inline constexpr double kUploadTimeout = 300;

// The last component of the path.
std::string FileName(const std::string& path);
// Whether anything stands at the path (a link counts by what it leads to).
bool PathExists(const std::string& path);
// Whether the path's name ends in ".pdf", in any case.
bool HasPdfExtension(const std::string& path);

}  // namespace folvane
