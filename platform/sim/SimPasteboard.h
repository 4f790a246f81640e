// The simulated pasteboard: plain text and items, as the program and the tests write them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimPasteboard final : public Pasteboard {
public:
    static constexpr const char* PlainTextType = "text/plain;charset=utf-8";
    long changeCount() const override { return changeCount_; }
    std::vector<PasteboardItem> items() const override { return items_; }
    std::optional<std::string> plainText() const override;
    void clearContents() override;
    void writeItems(const std::vector<PasteboardItem>& items) override;
    // Another application takes the pasteboard with this text (as a copy does).
    void setString(const std::string& text);
    int clears = 0, writes = 0;

private:
    long changeCount_ = 0;
    std::vector<PasteboardItem> items_;
};

}  // namespace folvane::sim
