// A simulated window: its frame, screen, order and key state on the simulated desktop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;

class SimWindow final : public Window {
public:
    SimWindow(SimDesktop& desktop, WindowSpec spec, std::shared_ptr<WebView> content, WindowDelegate* delegate,
              int number);
    int number() const override { return number_; }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame, bool display) override;
    void center() override;
    bool isVisible() const override { return visible_; }
    bool isKey() const override;
    void orderOut() override;
    void makeKeyAndOrderFront() override;
    void orderFrontRegardless() override;
    std::optional<Screen> screen() const override;
    bool isFullScreen() const override { return fullScreen_; }
    void toggleFullScreen() override;
    unsigned styleMask() const override;
    int level() const override { return spec_.level; }
    unsigned long collectionBehavior() const override;
    bool isOnActiveSpace() const override { return onActiveSpace; }
    void makeKeyWindow() override;

    const WindowSpec& spec() const { return spec_; }
    WebView* content() const { return content_.get(); }
    // The user presses the close button: answers whether the window closed.
    bool clickClose();
    // The user presses Escape.
    void pressEscape();
    // The user moves the window.
    void userMove(const Rect& frame) { frame_ = frame; }
    int orderFrontCount = 0;
    int setFrameCount = 0;
    // The window is on another workspace than the one shown (a test sets it).
    bool onActiveSpace = true;
    // What was asked of the window, in order: "makeKeyAndOrderFront", "setFrame",
    // "orderFrontRegardless", "makeKeyWindow", "orderOut".
    std::vector<std::string> calls;

private:
    SimDesktop& desktop_;
    WindowSpec spec_;
    std::shared_ptr<WebView> content_;
    WindowDelegate* delegate_;
    int number_;
    Rect frame_;
    bool visible_ = false;
    bool fullScreen_ = false;
};

}  // namespace folvane::sim
