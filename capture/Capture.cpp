#include "capture/Capture.h"

#include <filesystem>
#include <limits>

#include "app/AppSettings.h"
#include "app/Log.h"
#include "app/Url.h"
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

AXRef focusedWindowOfFrontmost(Platform& p) {
    auto front = p.workspace.frontmostApplication();
    if (!front) return nullptr;
    AXRef app = p.accessibility.applicationElement(front->pid);
    auto window = read(app, ax::FocusedWindow, AXValue::Kind::Element);
    return window ? window->element : nullptr;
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
    const bool asked = fs::exists(marker, ec);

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

Point AttentionPoint(Platform& p) {
    if (AXRef window = focusedWindowOfFrontmost(p)) {
        auto position = read(window, ax::Position, AXValue::Kind::Point);
        auto size = position ? read(window, ax::Size, AXValue::Kind::Size) : std::nullopt;
        if (size && size->size.width > 0 && size->size.height > 0) {
            auto screens = p.desktop.screens();
            double top = screens.empty() ? 0 : screens.front().frame.maxY();
            Point centre{position->point.x + size->size.width * 0.5,
                         top - (position->point.y + size->size.height * 0.5)};
            SparLog("capture: attention at %@ from %@", StringFromPoint(centre), "focused window");
            return centre;
        }
    }
    if (!p.session.pointerLocation) {
        // Where the session keeps the pointer to itself: the middle of the screen our own
        // windows were last on.
        if (auto screen = p.desktop.mainScreen()) {
            Point middle{screen->frame.midX(), screen->frame.midY()};
            SparLog("capture: attention at %@ from %@", StringFromPoint(middle), "the screen of our last window");
            return middle;
        }
    }
    Point mouse = p.desktop.mouseLocation();
    SparLog("capture: attention at %@ from %@", StringFromPoint(mouse), "pointer");
    return mouse;
}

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

std::string FrontmostIdentifierForLog(Platform& p) {
    auto front = p.workspace.frontmostApplication();
    return front && !front->bundleIdentifier.empty() ? front->bundleIdentifier : "?";
}

bool OwnApplicationInFront(Platform& p) {
    auto front = p.workspace.frontmostApplication();
    if (!front || front->bundleIdentifier.empty()) return false;
    std::string own = p.app.bundleIdentifier();
    return front->bundleIdentifier == (own.empty() ? std::string(kBundleIdentifier) : own);
}

}  // namespace folvane
