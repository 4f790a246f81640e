#include "tiling/WindowPrimitives.h"

#include <cmath>
#include <filesystem>

#include "base/Log.h"
#include "base/Paths.h"
#include "base/Url.h"

namespace folvane {

namespace {

constexpr double kDrift = 2.0;
constexpr double kHoldDelay = 0.3;
const char* const kNone = "(none)";

// The path without "." and ".." components, as a string.
std::string standardized(const std::string& path) {
    if (path.empty()) return path;
    return std::filesystem::path(path).lexically_normal().string();
}

// The window list of the application, none when it cannot be read or is not a list.
std::optional<std::vector<AXRef>> windowsOf(Platform& p, int pid, int* error = nullptr) {
    AXRef app = p.accessibility.applicationElement(pid);
    if (!app) return std::nullopt;
    AXValue value;
    int code = app->copyAttributeValue(ax::Windows, value);
    if (error) *error = code;
    if (code != axerr::Success || value.kind != AXValue::Kind::Elements) return std::nullopt;
    return value.elements;
}

}  // namespace

Rect PrimaryScreenFrame(Platform& p) {
    auto screens = p.desktop.screens();
    return screens.empty() ? Rect{} : screens.front().frame;
}

Rect DesktopToAX(Platform& p, const Rect& r) {
    Rect primary = PrimaryScreenFrame(p);
    return {{r.origin.x, primary.maxY() - r.maxY()}, r.size};
}

Rect WindowAXFrame(AXElement& window) {
    Rect frame;
    AXValue value;
    if (window.copyAttributeValue(ax::Position, value) == axerr::Success && value.kind == AXValue::Kind::Point)
        frame.origin = value.point;
    if (window.copyAttributeValue(ax::Size, value) == axerr::Success && value.kind == AXValue::Kind::Size)
        frame.size = value.size;
    return frame;
}

std::optional<std::string> StringAttribute(AXElement& element, const char* attribute) {
    AXValue value;
    if (element.copyAttributeValue(attribute, value) != axerr::Success || value.kind != AXValue::Kind::String)
        return std::nullopt;
    return value.string;
}

AXRef CopyWindowForFile(Platform& p, int pid, const std::string& file) {
    const std::string wanted = standardized(file);
    const std::string stem = std::filesystem::path(LastComponent(file)).stem().string();
    auto windows = windowsOf(p, pid);
    if (!windows) return nullptr;
    for (const AXRef& window : *windows) {
        if (!window) continue;
        if (auto document = StringAttribute(*window, ax::Document)) {
            auto path = DecodedUrlPath(*document);
            if (path && standardized(*path) == wanted) return window;
        }
        if (auto title = StringAttribute(*window, ax::Title); title && title->starts_with(stem)) return window;
    }
    return nullptr;
}

std::int64_t StandardWindowCount(Platform& p, int pid) {
    auto windows = windowsOf(p, pid);
    if (!windows) return 0;
    std::int64_t count = 0;
    for (const AXRef& window : *windows)
        if (window && StringAttribute(*window, ax::Subrole) == std::string(ax::StandardWindow)) ++count;
    return count;
}

bool SetAXWindowFrame(Platform& p, AXElement& window, const Rect& frame) {
    Rect target = DesktopToAX(p, frame);
    AXValue position = AXValue::ofPoint(target.origin);
    bool moved = window.setAttributeValue(ax::Position, position) == axerr::Success;
    bool sized = window.setAttributeValue(ax::Size, AXValue::ofSize(target.size)) == axerr::Success;
    window.setAttributeValue(ax::Position, position);
    return moved && sized;
}

void ReassertWindowFrame(Platform& p, int pid, const std::string& file, bool checkSize, const std::string& tag,
                         const Rect& target) {
    AXRef window = CopyWindowForFile(p, pid, file);
    if (!window) return;
    Rect now = WindowAXFrame(*window);
    Rect wanted = DesktopToAX(p, target);
    bool drifted =
        std::fabs(now.origin.x - wanted.origin.x) > kDrift || std::fabs(now.origin.y - wanted.origin.y) > kDrift;
    if (checkSize)
        drifted = drifted || std::fabs(now.size.width - wanted.size.width) > kDrift ||
                  std::fabs(now.size.height - wanted.size.height) > kDrift;
    if (!drifted) return;
    SetAXWindowFrame(p, *window, target);
    SparLog("%@: the window drifted to %.0f,%.0f %.0fx%.0f — put it back", tag, now.origin.x, now.origin.y,
            now.size.width, now.size.height);
}

void HoldWindowFrame(Platform& p, std::weak_ptr<bool> alive, int pid, const std::string& file, const Rect& target,
                     int tries, bool checkSize, const std::string& tag, std::function<void()> afterEach) {
    if (tries < 1) return;
    p.main.after(kHoldDelay, [&p, alive, pid, file, target, tries, checkSize, tag, afterEach] {
        if (alive.expired()) return;
        ReassertWindowFrame(p, pid, file, checkSize, tag, target);
        if (afterEach) afterEach();
        HoldWindowFrame(p, alive, pid, file, target, tries - 1, checkSize, tag, afterEach);
    });
}

void LogWindowTitles(Platform& p, int pid, const std::string& tag) {
    AXRef app = p.accessibility.applicationElement(pid);
    if (!app) {
        SparLog("%@:   could not address pid %d", tag, pid);
        return;
    }
    AXValue value;
    int code = app->copyAttributeValue(ax::Windows, value);
    if (code != axerr::Success) {
        SparLog("%@:   AXWindows on pid %d failed, AXError %d", tag, pid, code);
        return;
    }
    if (value.kind != AXValue::Kind::Elements) return;
    SparLog("%@:   pid %d has %ld window(s)", tag, pid, long(value.elements.size()));
    long index = 0;
    for (const AXRef& window : value.elements) {
        std::optional<std::string> title, document;
        if (window) {
            title = StringAttribute(*window, ax::Title);
            document = StringAttribute(*window, ax::Document);
        }
        SparLog("%@:   [%ld] title=%@ doc=%@", tag, index++, Outside(title.value_or(kNone)),
                Outside(document.value_or(kNone)));
    }
}

}  // namespace folvane
