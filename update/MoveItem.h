// Moving a file or a folder to a new path that must not exist yet, across file systems too.
#pragma once

#include <optional>
#include <string>

namespace folvane {

// A rename when both paths are on one file system. Across file systems the item is copied (links
// as links, modes kept) next to its new path, renamed into place, and the original removed; a
// copy that fails is removed again. None when done, else the error's description.
std::optional<std::string> MoveItem(const std::string& from, const std::string& to);

}  // namespace folvane
