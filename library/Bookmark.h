// The library folder's bookmark: bytes that record a folder's path with its device and inode
// numbers, so that the folder can be found again after the user renames it or moves it elsewhere
// under the home folder on the same file system.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace folvane {

// A bookmark of an existing folder; none when there is no folder at path.
std::optional<Bytes> MakeFolderBookmark(const std::string& path);

struct ResolvedBookmark {
    std::string path;
    bool stale = false;  // the folder was found somewhere else than the bookmark recorded
};

// Finds the bookmarked folder: at its recorded path when the device and inode still match, else by
// a bounded search under home (same device, no symbolic links followed), else at its recorded path
// when a folder is still there (stale). None when the bytes are not a bookmark or no folder is found.
std::optional<ResolvedBookmark> ResolveFolderBookmark(const Bytes& bookmark, const std::string& home);

}  // namespace folvane
