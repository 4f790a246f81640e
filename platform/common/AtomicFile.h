// Writing a whole file so that a reader sees either the old file or the complete new one: the
// bytes go to a temporary file created exclusively in the same folder (so no link or file already
// there is followed), which then replaces the target in one rename (so a link standing at the
// target is replaced, never written through).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace folvane {

// How a file is written: WriteFileAtomically(path, bytes, AtomicWrite().withMode(0600).withSync()).
struct AtomicWrite {
    // The file's mode, exactly, from its creation on (a mode that others cannot read is never
    // readable by others, not even for a moment); none: the mode of a new file (0666 less the
    // umask).
    std::optional<unsigned> mode;
    // The temporary file's name: this prefix and six letters or digits, so that a clean-up can
    // know its own; "" for "." + the target's name + ".tmp-".
    std::string temporaryPrefix;
    // The bytes reach the disk (fsync) before the rename makes them the file.
    bool sync = false;

    AtomicWrite& withMode(unsigned m) {
        mode = m;
        return *this;
    }
    AtomicWrite& withTemporaryPrefix(std::string prefix) {
        temporaryPrefix = std::move(prefix);
        return *this;
    }
    AtomicWrite& withSync() {
        sync = true;
        return *this;
    }
};

// Writes the bytes to path. Answers what failed (the target is then unchanged and no temporary
// file is left behind), nothing when the file is in place.
std::error_code WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicWrite& how = {});

}  // namespace folvane
