#include "platform/sim/SimPasteboard.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

std::optional<std::string> SimPasteboard::plainText() const {
    for (const auto& item : items_)
        for (const auto& [type, data] : item.types)
            if (type == PlainTextType) return std::string(data.begin(), data.end());
    return std::nullopt;
}

void SimPasteboard::clearContents() {
    items_.clear();
    ++changeCount_;
    ++clears;
}

void SimPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    items_.insert(items_.end(), items.begin(), items.end());
    ++changeCount_;
    ++writes;
}

void SimPasteboard::setString(const std::string& text) {
    items_ = {PasteboardItem{{{PlainTextType, Bytes(text.begin(), text.end())}}}};
    ++changeCount_;
}

}  // namespace folvane::sim
