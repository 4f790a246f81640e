#include "platform/sim/SimKeyboard.h"

#include <string>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

void SimKeyboard::postKeyPress(const std::string& key, unsigned modifiers) {
    presses.push_back({key, modifiers});
    if (auto app = desktop_.frontmostApp(); app && app->onKeyPress) app->onKeyPress(key, modifiers);
}

}  // namespace folvane::sim
