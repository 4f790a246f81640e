// Small helpers on file paths shared by the program's logic: a path's last component and whether
// it names a PDF.
#pragma once

#include <string>

namespace folvane {

// The path's last component, trailing slashes left out ("/papers/a.pdf/" gives "a.pdf"); "/" for
// the root, "" for an empty path, the path itself when it is only a name.
std::string LastComponent(const std::string& path);
// Whether the last component's extension is "pdf", in any case.
bool HasPdfExtension(const std::string& path);

}  // namespace folvane
