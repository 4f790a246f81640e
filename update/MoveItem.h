// Moving a file or a folder to a new path that must not exist yet, across file systems too.
#pragma once

#include <string>

#include "base/Result.h"

namespace folvane {

// A rename when both paths are on one file system. Across file systems the item is copied (links
// as links, modes kept) next to its new path, renamed into place, and the original removed; a
// copy that fails is removed again. Done, else the error's description.
Done MoveItem(const std::string& from, const std::string& to);

}  // namespace folvane
