// The pasteboard on X11: the CLIPBOARD selection. Being built: until then the clipboard reads as
// empty and writes are dropped.
#pragma once

#include "platform/Platform.h"

namespace folvane::platform_linux {

class X11Pasteboard final : public Pasteboard {
public:
    long changeCount() const override { return 0; }
    std::vector<PasteboardItem> items() const override { return {}; }
    std::optional<std::string> plainText() const override { return std::nullopt; }
    void clearContents() override {}
    void writeItems(const std::vector<PasteboardItem>&) override {}
};

}  // namespace folvane::platform_linux
