// Writing a whole file so that a reader sees either the old file or the complete new one: the
// bytes go to a temporary file in the same folder, which then replaces the target in one rename.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace folvane {

// Writes the bytes to path. With a mode the file has exactly that mode from its creation on
// (it is never readable by others, not even for a moment); without one it has the permissions of
// a new file (0666 less the umask). False when anything failed; the target is then unchanged and
// no temporary file is left behind.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         std::optional<unsigned> mode = std::nullopt);

}  // namespace folvane
