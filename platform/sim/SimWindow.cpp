#include "platform/sim/SimWindow.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "platform/sim/SimDesktop.h"
#include "platform/common/WindowFrames.h"

namespace folvane::sim {

SimWindow::SimWindow(SimDesktop& desktop, WindowSpec spec, std::shared_ptr<WebView> content, WindowDelegate* delegate,
                     int number)
    : desktop_(desktop), spec_(std::move(spec)), content_(std::move(content)), delegate_(delegate), number_(number) {
    frame_ = spec_.contentRect;
    if (!spec_.frameAutosaveName.empty()) {
        auto saved = desktop_.settings.string(SavedFrameKey(spec_.frameAutosaveName));
        if (auto r = saved ? ParseSavedFrame(*saved) : std::nullopt) frame_ = *r;
        else center();
    }
}

void SimWindow::setFrame(const Rect& frame, bool) {
    frame_ = frame;
    ++setFrameCount;
    calls.push_back("setFrame");
    if (!spec_.frameAutosaveName.empty()) {
        desktop_.settings.setString(SavedFrameKey(spec_.frameAutosaveName), FormatSavedFrame(frame));
    }
}

void SimWindow::center() {
    auto screen = desktop_.mainScreen();
    if (!screen) return;
    const Rect& v = screen->visibleFrame;
    frame_.origin = {v.midX() - frame_.size.width / 2, v.midY() - frame_.size.height / 2};
}

bool SimWindow::isKey() const { return desktop_.keyWindow == this; }

void SimWindow::orderOut() {
    calls.push_back("orderOut");
    visible_ = false;
    if (desktop_.keyWindow == this) desktop_.keyWindow = nullptr;
}

void SimWindow::makeKeyAndOrderFront() {
    calls.push_back("makeKeyAndOrderFront");
    visible_ = true;
    desktop_.keyWindow = this;
    ++orderFrontCount;
}

void SimWindow::orderFrontRegardless() {
    calls.push_back("orderFrontRegardless");
    visible_ = true;
    ++orderFrontCount;
}

void SimWindow::makeKeyWindow() {
    calls.push_back("makeKeyWindow");
    if (visible_) desktop_.keyWindow = this;
}

unsigned long SimWindow::collectionBehavior() const { return CollectionBehaviorOf(spec_); }

std::optional<Screen> SimWindow::screen() const { return ScreenWithMostOf(frame_, desktop_.screenList); }

void SimWindow::toggleFullScreen() {
    if (!fullScreen_ && !spec_.fullScreenPrimary) return;
    fullScreen_ = !fullScreen_;
}

unsigned SimWindow::styleMask() const { return StyleMaskOf(spec_, fullScreen_); }

bool SimWindow::clickClose() {
    if (!spec_.closable) return false;
    bool close = delegate_ ? delegate_->windowShouldClose(*this) : true;
    if (close) orderOut();
    return close;
}

void SimWindow::pressEscape() {
    if (spec_.cancelOrdersOut) orderOut();
}

}  // namespace folvane::sim
