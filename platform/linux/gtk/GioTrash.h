// The freedesktop trash through GIO (g_file_trash). GIO does not say where a trashed item went, so
// the trash folders that may take it (the home trash, and the .Trash-$UID or .Trash/$UID folder at
// the top of the item's file system) are compared before and after.
#pragma once

#include "platform/Platform.h"

namespace folvane::platform_linux {

class GioTrash final : public Trash {
public:
    Result<std::optional<std::string>> moveToTrash(const std::string& path) override;
    bool putBack(const std::string& trashedPath, const std::string& originalPath) override;
    void erase(const std::string& trashedPath) override;
};

}  // namespace folvane::platform_linux
