// Reading an open file to its end.
#pragma once

#include <string>

namespace folvane {

// Appends the file's bytes from its current offset to its end; false on a read error (what was
// read stays appended).
bool ReadAll(int fd, std::string& out);

}  // namespace folvane
