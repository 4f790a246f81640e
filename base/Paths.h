// Small helpers on file paths shared by the program's logic: a path's last component, whether it
// names a PDF, whether anything stands at it.
#pragma once

#include <string>

namespace folvane {

// The path's last component, trailing slashes left out ("/papers/a.pdf/" gives "a.pdf"); "/" for
// the root, "" for an empty path, the path itself when it is only a name.
std::string LastComponent(const std::string& path);
// Whether the last component's extension is "pdf", in any case.
bool HasPdfExtension(const std::string& path);

// How a link at the path counts: by what it leads to (a link that leads nowhere is nothing), or
// as itself (something in the way).
enum class Links { Follow, AsThemselves };
// Whether anything stands at the path. A path that cannot be looked at (a name too long, a folder
// that may not be searched) has nothing.
bool PathExists(const std::string& path, Links links = Links::Follow);

}  // namespace folvane
