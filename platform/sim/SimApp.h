// The simulated desktop's other applications: their windows, focused elements and selections as
// the accessibility interface shows them, the pasteboard and synthetic keystrokes. A test builds
// the world (SimDesktop::addApp), makes one application frontmost, and scripts how it answers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

// A window of another application. Frames are accessibility coordinates (top-left of the primary
// screen, y down), as the application reports them.
struct SimAXWindow {
    std::optional<std::string> title;
    std::optional<std::string> document;  // a URL string, as the application reports it
    std::optional<std::string> subrole = std::string(ax::StandardWindow);
    Point position;
    Size size{800, 600};
    bool fullScreen = false;
    int readError = 0;            // every attribute read fails with this code (0: reads answer)
    bool positionUntold = false;  // reading AXPosition answers NoValue (a Wayland client's window)
    bool refusesPosition = false;
    bool refusesSize = false;
    bool refusesFullScreen = false;
    // What was done to the window, in order: "position x,y", "size wxh", "fullScreen 0", "AXRaise".
    std::vector<std::string> changes;
};

struct SimApp {
    int pid = 0;
    std::string bundleIdentifier;
    std::vector<std::shared_ptr<SimAXWindow>> windows;  // front to back
    std::shared_ptr<SimAXWindow> focusedWindow;         // none: reading the focused window fails
    int windowsError = 0;                               // reading the window list fails with this
    bool addressable = true;                            // false: no application element can be made
    // The focused UI element: none when the application exposes none. Its selected text: a
    // string value, another kind of value, or (none) a failed read.
    bool hasFocusedElement = true;
    std::optional<AXValue> selectedText;
    // Called for each synthetic keystroke the application receives while it is frontmost.
    std::function<void(const std::string& key, unsigned modifiers)> onKeyPress;
};

}  // namespace folvane::sim
