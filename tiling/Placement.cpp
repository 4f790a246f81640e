// Place and tile requests from other processes: open a document, an application or a file
// manager window, or wait for a running application's next window, and put that window on the
// requested screen, centred on its visible frame.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "app/AppDelegate.h"
#include "base/Log.h"
#include "tiling/WindowPrimitives.h"

namespace folvane {

namespace {

constexpr double kRetryDelay = 0.1;
constexpr int kLastTry = 40;  // tries are numbered from 0
constexpr double kMinWidth = 200, kMinHeight = 120;
constexpr double kDefaultWidth = 1100, kDefaultHeight = 760;
constexpr const char* kFinder = "com.apple.finder";

// The integer value of a JSON value as a number or a numeric string gives it ("2", " -1", "3rd"
// give 2, -1, 3); anything else gives 0.
long IntegerValue(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) return long(std::min<std::uint64_t>(v.get<std::uint64_t>(), LONG_MAX));
        return long(v.get<std::int64_t>());
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d)) return 0;
        return long(std::clamp(d, double(LONG_MIN), double(LONG_MAX)));
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (!v.is_string()) return 0;
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        int digit = s[i] - '0';
        if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Whether a window may be placed: any window but one whose subrole reads as another than standard.
bool eligible(AXElement& window) {
    AXValue subrole;
    if (window.copyAttributeValue(ax::Subrole, subrole) != axerr::Success || subrole.kind != AXValue::Kind::String)
        return true;
    return subrole.string == ax::StandardWindow;
}

// The window's size clipped to the visible frame (or the default size when that is too small),
// centred in it.
Rect centredIn(const Rect& visible, Size size) {
    double width = std::min(size.width, visible.size.width);
    double height = std::min(size.height, visible.size.height);
    if (width < kMinWidth || height < kMinHeight) {
        width = std::min(kDefaultWidth, visible.size.width);
        height = std::min(kDefaultHeight, visible.size.height);
    }
    return makeRect(visible.origin.x + (visible.size.width - width) * 0.5,
                    visible.origin.y + (visible.size.height - height) * 0.5, width, height);
}

}  // namespace

void AppDelegate::placeRequested(const std::optional<std::string>& object) {
    Json request;
    if (object && !object->empty()) request = Json::parse(*object, nullptr, false);
    if (!request.is_object()) {
        SparLog("place note: bad payload");
        return;
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = request.find(key);
        if (it == request.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const std::string kind = text("kind").value_or("file");
    const std::optional<std::string> path = text("path");
    const long index = request.contains("screen") ? IntegerValue(request["screen"]) : 0;
    const std::vector<Screen> screens = p_.desktop.screens();
    if (!path || path->empty() || index < 0 || std::size_t(index) >= screens.size()) {
        SparLog("place note: nothing to do (path %@, screen %ld of %lu)", Outside(path.value_or("(null)")), index,
                static_cast<unsigned long>(screens.size()));
        return;
    }
    const Screen screen = screens[std::size_t(index)];
    SparLog("place: %@ %@ on screen %ld", kind, Outside(*path), index);

    std::weak_ptr<bool> alive = alive_;
    auto placeOpened = [this, alive, screen](std::optional<RunningApplication> app, std::optional<std::string> error) {
        if (alive.expired()) return;
        if (app && app->pid > 0) placeWindowsOfPid(app->pid, screen, 0);
        else SparLog("place: open failed: %@", Outside(error.value_or("no application was opened")));
    };
    if (kind == "front") {
        auto running = p_.workspace.runningApplications(*path);
        if (running.empty()) {
            SparLog("place: %@ is not running", Outside(*path));
            return;
        }
        int pid = running.front().pid;
        placeNewWindowOfPid(pid, screen, StandardWindowCount(p_, pid), 0);
    } else if (kind == "reveal") {
        p_.workspace.activateFileViewerSelecting({*path});
        auto finders = p_.workspace.runningApplications(kFinder);
        if (!finders.empty()) placeWindowsOfPid(finders.front().pid, screen, 0);
    } else if (kind == "app") {
        p_.workspace.openApplication(*path, placeOpened);
    } else {
        p_.workspace.openURLActivating(*path, placeOpened);
    }
}

void AppDelegate::placeNewWindowOfPid(int pid, const Screen& screen, std::int64_t baseline, int attempt) {
    if (StandardWindowCount(p_, pid) > baseline) {
        placeWindowsOfPid(pid, screen, 0);
        return;
    }
    if (attempt >= kLastTry) {
        SparLog("place: pid %d made no new window in time", pid);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    p_.main.after(kRetryDelay, [this, alive, pid, screen, baseline, attempt] {
        if (!alive.expired()) placeNewWindowOfPid(pid, screen, baseline, attempt + 1);
    });
}

void AppDelegate::placeWindowsOfPid(int pid, const Screen& screen, int attempt) {
    std::vector<AXRef> windows;
    if (AXRef app = p_.accessibility.applicationElement(pid)) {
        AXValue value;
        if (app->copyAttributeValue(ax::Windows, value) == axerr::Success && value.kind == AXValue::Kind::Elements)
            windows = value.elements;
    }
    const Rect target = DesktopToAX(p_, screen.frame);
    for (const AXRef& window : windows) {
        if (!window || !eligible(*window)) continue;
        Rect now = WindowAXFrame(*window);
        Point centre{now.origin.x + now.size.width * 0.5, now.origin.y + now.size.height * 0.5};
        if (target.contains(centre)) return;  // already on the target screen
        Rect frame = centredIn(screen.visibleFrame, now.size);
        bool placed = SetAXWindowFrame(p_, *window, frame);
        window->performAction(ax::Raise);
        SparLog("place: pid %d window to %@: %@ (attempt %d)", pid, StringFromRect(frame),
                placed ? "placed" : "REFUSED", attempt);
        return;
    }
    if (attempt >= kLastTry) {
        SparLog("place: gave up waiting for a window of pid %d", pid);
        LogWindowTitles(p_, pid, "place");
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    p_.main.after(kRetryDelay, [this, alive, pid, screen, attempt] {
        if (!alive.expired()) placeWindowsOfPid(pid, screen, attempt + 1);
    });
}

void AppDelegate::tileRequested(const std::optional<std::string>& object) {
    if (!object || object->empty()) {
        SparLog("tile note: no path");
        return;
    }
    // Only a file is handed to the viewer: any other string (an address, an option, a program's
    // name) would be the launcher's to interpret.
    struct stat st {};
    if (object->find('\0') != std::string::npos || ::stat(object->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SparLog("tile note: no file at %@", Outside(*object));
        return;
    }
    SparLog("tile note: %@", Outside(*object));
    openAskSplitFor(*object);
}

}  // namespace folvane
