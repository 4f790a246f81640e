// Zip archives on libarchive, real in every backend: unpacking that never writes outside its
// folder, and packing a folder (the signing tool publishes updates with it).
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace folvane {

class ZipArchives final : public Archives {
public:
    // Every entry is checked before anything is written: an absolute name, a ".." component, a
    // hard link to such a name or a symbolic link whose target leads out of the folder refuses the
    // whole archive. Extraction itself never follows a link already on disk.
    Done unpackZip(const std::string& archive, const std::string& folder, const UnpackLimits* limits) override;
    using Archives::unpackZip;
    Result<std::vector<std::string>> entryNames(const std::string& archive) override;
    std::optional<std::string> readEntry(const std::string& archive, const std::string& name,
                                         std::size_t maxBytes) override;
};

// Writes the folder into a new zip archive whose one top-level entry is the folder's own name.
// Done, else why not.
Done ZipFolder(const std::string& folder, const std::string& archive);

// Whether an archive entry's name stays inside the folder it is unpacked into: relative, no ".."
// component. For a symbolic link also its target, resolved from the entry's own folder.
bool EntryNameStaysInside(const std::string& name);
bool LinkTargetStaysInside(const std::string& entryName, const std::string& target);

}  // namespace folvane
