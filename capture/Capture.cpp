#include "capture/Capture.h"

#include <filesystem>
#include <limits>

#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Url.h"
#include "platform/common/AtomicFile.h"

namespace folvane {

namespace fs = std::filesystem;

namespace {

constexpr int kCopyPolls = 25;
constexpr double kCopyPollInterval = 0.02;

// Reads an attribute that must hold a value of this kind; none on an error or another kind.
std::optional<AXValue> read(const AXRef& element, const char* attribute, AXValue::Kind kind) {
    if (!element) return std::nullopt;
    AXValue value;
    if (element->copyAttributeValue(attribute, value) != axerr::Success || value.kind != kind) return std::nullopt;
    return value;
}

// The frontmost application's focused window. A session that shows no program the others' windows
// (Wayland) has no window of another application to hand over by its process: there the
// application that the accessibility interface says has the focus is asked for its own.
AXRef focusedWindowOfFrontmost(Platform& p) {
    AXRef app;
    if (!p.session.otherWindows) {
        auto focused = read(p.accessibility.systemWideElement(), ax::FocusedApplication, AXValue::Kind::Element);
        if (focused) app = focused->element;
    } else if (auto front = p.workspace.frontmostApplication()) {
        app = p.accessibility.applicationElement(front->pid);
    }
    auto window = read(app, ax::FocusedWindow, AXValue::Kind::Element);
    return window ? window->element : nullptr;
}

struct Attention {
    std::optional<Point> point;
    std::string from;  // what the point was taken from, or why none is known
};

// Where the pointer is, where the session tells it; else the middle of the screen our own windows
// were last on; none when the process knows no screen either (a capture process on Wayland).
Attention pointerElseOurScreen(Platform& p) {
    if (p.session.pointerLocation) return {p.desktop.mouseLocation(), "pointer"};
    if (auto screen = p.desktop.mainScreen())
        return {Point{screen->frame.midX(), screen->frame.midY()}, "the screen of our last window"};
    return {std::nullopt, "no screen of ours is known here"};
}

Attention findAttention(Platform& p) {
    bool placeNotTold = false;
    if (AXRef window = focusedWindowOfFrontmost(p)) {
        auto position = read(window, ax::Position, AXValue::Kind::Point);
        auto size = read(window, ax::Size, AXValue::Kind::Size);
        auto screens = p.desktop.screens();
        const bool sized = size && size->size.width > 0 && size->size.height > 0;
        if (position && sized && !screens.empty()) {
            double top = screens.front().frame.maxY();
            return {
                Point{position->point.x + size->size.width * 0.5, top - (position->point.y + size->size.height * 0.5)},
                "focused window"};
        }
        // The window is there, but the session does not tell where (a Wayland client's own
        // report is relative to its window).
        placeNotTold = sized && !position;
    }
    Attention fallback = pointerElseOurScreen(p);
    if (placeNotTold) fallback.from += " (the focused window's position is not known in this session)";
    return fallback;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// The copy keystroke, the wait for the pasteboard to change and the restore of what it held.
std::optional<std::string> copyFallback(Platform& p) {
    Pasteboard& board = p.pasteboard;
    const long before = board.changeCount();
    const std::vector<PasteboardItem> snapshot = board.items();
    p.keyboard.postKeyPress("c", unsigned(Modifier::Command));
    for (int poll = 0; poll < kCopyPolls; ++poll) {
        if (board.changeCount() != before) break;
        p.clock.sleep(kCopyPollInterval);
    }
    if (board.changeCount() == before) return std::nullopt;
    std::optional<std::string> copied = board.plainText();
    board.clearContents();
    if (!snapshot.empty()) board.writeItems(snapshot);
    return nonEmpty(std::move(copied));
}

}  // namespace

std::optional<std::string> CaptureSelection(Platform& p) {
    const std::string caches = p.folders.caches;
    std::error_code ec;
    fs::create_directories(caches, ec);
    const std::string marker = caches + "/" + kAccessibilityMarker;
    const bool asked = PathExists(marker);

    if (!p.accessibility.isProcessTrusted(!asked)) {
        if (!asked) WriteFileAtomically(marker, "");
        SparLog("capture: no Accessibility permission");
        return std::nullopt;
    }

    // An application that answers through the accessibility interface is believed, also when
    // its answer is an empty selection.
    if (auto focused = read(p.accessibility.systemWideElement(), ax::FocusedUIElement, AXValue::Kind::Element)) {
        AXValue selected;
        if (focused->element && focused->element->copyAttributeValue(ax::SelectedText, selected) == axerr::Success &&
            selected.kind == AXValue::Kind::String)
            return nonEmpty(std::move(selected.string));
    }
    if (!p.session.syntheticKeys) {
        SparLog("capture: no copy keystroke in this session: only a selection the application exposes can be read");
        return std::nullopt;
    }
    return copyFallback(p);
}

std::optional<Point> KnownAttentionPoint(Platform& p) {
    Attention attention = findAttention(p);
    if (attention.point) SparLog("capture: attention at %@ from %@", StringFromPoint(*attention.point), attention.from);
    else SparLog("capture: attention not known: %@", attention.from);
    return attention.point;
}

Point AttentionPoint(Platform& p) {
    Attention attention = findAttention(p);
    if (!attention.point) attention = {p.desktop.mouseLocation(), "pointer"};
    SparLog("capture: attention at %@ from %@", StringFromPoint(*attention.point), attention.from);
    return *attention.point;
}

std::optional<Point> PointerElseOurScreen(Platform& p) { return pointerElseOurScreen(p).point; }

std::optional<Screen> ScreenContainingPoint(Platform& p, Point point) {
    const std::vector<Screen> screens = p.desktop.screens();
    if (screens.empty()) return std::nullopt;
    for (const Screen& s : screens)
        if (s.frame.contains(point)) return s;
    const Screen* best = &screens.front();
    double bestDistance = std::numeric_limits<double>::max();
    for (const Screen& s : screens) {
        const Rect& f = s.frame;
        double dx = std::max({f.minX() - point.x, point.x - f.maxX(), 0.0});
        double dy = std::max({f.minY() - point.y, point.y - f.maxY(), 0.0});
        double d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = &s;
        }
    }
    return *best;
}

std::optional<std::string> FocusedDocumentPath(Platform& p) {
    auto document = read(focusedWindowOfFrontmost(p), ax::Document, AXValue::Kind::String);
    if (!document) return std::nullopt;
    if (auto path = DecodedUrlPath(document->string)) return path;
    return document->string;
}

std::string IdentifierForLog(const std::optional<RunningApplication>& front) {
    return front && !front->bundleIdentifier.empty() ? front->bundleIdentifier : "?";
}

bool IsOwnApplication(Platform& p, const std::optional<RunningApplication>& front) {
    if (!front || front->bundleIdentifier.empty()) return false;
    std::string own = p.app.bundleIdentifier();
    return front->bundleIdentifier == (own.empty() ? std::string(kBundleIdentifier) : own);
}

std::string FrontmostIdentifierForLog(Platform& p) { return IdentifierForLog(p.workspace.frontmostApplication()); }

bool OwnApplicationInFront(Platform& p) { return IsOwnApplication(p, p.workspace.frontmostApplication()); }

}  // namespace folvane
