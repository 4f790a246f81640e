// Asking the desktop application about a paper: the paper's window goes to the left half of the
// screen that holds the user's attention, and the desktop application is told, in one
// notification, the paper, the quote, its page and which part of the screen was left free.
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "capture/Capture.h"
#include "capture/FriendQuote.h"
#include "tiling/WindowPrimitives.h"

namespace folvane {

namespace {

constexpr const char* kPreview = "com.apple.Preview";
constexpr const char* kAskNotification = "nl.kestrin.folvanedesktop.ask";
constexpr int kHoldChecks = 4;
constexpr int kHoldChecksAfterFullScreen = 16;
constexpr double kLookDelay = 0.1;
constexpr int kLastAttempt = 100;  // attempts are numbered from 0

}  // namespace

void AppDelegate::askDesktopWith(const std::optional<std::string>& quote, int pid, Point at) {
    std::optional<std::string> doc = FocusedDocumentPath(p_);
    if (doc && HasPdfExtension(*doc)) {
        askDesktopWith(quote, *doc, pid, at);
        return;
    }
    SparLog("ask: the front window is not a pdf (%@)",
            Outside(doc && !doc->empty() ? *doc : std::string("no document")));
}

void AppDelegate::askDesktopWith(const std::optional<std::string>& quote, const std::string& doc, int pid, Point at) {
    std::optional<Screen> screen = ScreenContainingPoint(p_, at);
    Rect free;
    bool tiled = tilePaperForAsk(doc, pid, screen, &free);
    double splitX = 0, splitW = 0;
    if (tiled && screen && screen->frame.size.width > 0) {
        splitX = (free.origin.x - screen->frame.origin.x) / screen->frame.size.width;
        splitW = free.size.width / screen->frame.size.width;
    }
    const std::string text = quote.value_or("");
    Json payload = {{"path", doc},      {"title", LastComponent(doc)},
                    {"quote", text},    {"page", PageOfQuote(doc, text)},
                    {"x", at.x},        {"y", at.y},
                    {"splitX", splitX}, {"splitW", splitW}};
    std::string object;
    try {
        object = payload.dump();
    } catch (const Json::exception&) {
        return;  // not UTF-8: nothing the receiver could read
    }
    p_.notifications.post(kAskNotification, object);
    SparLog("ask: %@, %lu chars quoted, to the desktop (split %.3f+%.3f)", Outside(LastComponent(doc)),
            static_cast<unsigned long>(Utf16Length(text)), splitX, splitW);
}

bool AppDelegate::tilePaperForAsk(const std::string& file, int pid, const std::optional<Screen>& screen, Rect* free) {
    if (pid < 1 || !screen) {
        SparLog("ask: no front app or no screen to split, leaving the screen alone");
        return false;
    }
    AXRef paper = CopyWindowForFile(p_, pid, file);
    if (!paper) {
        SparLog("ask: pid %d has no window showing %@, leaving the screen alone", pid, Outside(LastComponent(file)));
        LogWindowTitles(p_, pid, "ask");
        return false;
    }
    bool left = false;
    AXValue fullScreen;
    if (paper->copyAttributeValue(ax::FullScreen, fullScreen) == axerr::Success &&
        fullScreen.kind == AXValue::Kind::Boolean && fullScreen.boolean) {
        bool ok = paper->setAttributeValue(ax::FullScreen, AXValue::ofBoolean(false)) == axerr::Success;
        SparLog("%@: the paper was full screen, asked it to leave: %@", "ask", ok ? "ok" : "REFUSED");
        left = true;
    }
    const Rect& v = screen->visibleFrame;
    const double half = v.size.width * 0.5;
    const Rect paperHalf = makeRect(v.origin.x, v.origin.y, half, v.size.height);
    const Rect freeHalf = makeRect(v.origin.x + half, v.origin.y, half, v.size.height);
    bool placed = SetAXWindowFrame(p_, *paper, paperHalf);
    bool raised = paper->performAction(ax::Raise) == axerr::Success;
    paper.reset();
    holdAskWindow(pid, file, paperHalf, left ? kHoldChecksAfterFullScreen : kHoldChecks);
    SparLog("ask: paper=%@ raise=%@ fullscreen=%@, free half %@", placed ? "placed" : "REFUSED",
            raised ? "ok" : "failed", left ? "left" : "no", StringFromRect(freeHalf));
    if (free) *free = freeHalf;
    return left || placed;
}

void AppDelegate::holdAskWindow(int pid, const std::string& file, const Rect& target, int tries) {
    HoldWindowFrame(p_, alive_, pid, file, target, tries, true, "ask");
}

void AppDelegate::openAskSplitFor(const std::string& path) {
    const Point at = AttentionPoint(p_);
    if (!p_.workspace.hasApplication(kPreview)) {
        SparLog("ask split: Preview not installed?");
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    p_.workspace.openFilesWithApplication(
        {path}, kPreview, [this, alive, path, at](int pid, std::optional<std::string> error) {
            if (alive.expired()) return;
            if (pid > 0 && !error) askDesktopForFile(path, pid, at, 0);
            else SparLog("ask split: open failed: %@", Outside(error.value_or("the application reported no process")));
        });
}

void AppDelegate::askDesktopForFile(const std::string& file, int pid, Point at, int attempt) {
    if (attempt == 0) SparLog("ask split: looking for pid %d showing %@", pid, Outside(file));
    if (CopyWindowForFile(p_, pid, file)) {
        askDesktopWith(std::string(), file, pid, at);
        return;
    }
    if (attempt >= kLastAttempt) {
        SparLog("ask split: gave up waiting for Preview's window for %@", Outside(LastComponent(file)));
        LogWindowTitles(p_, pid, "ask split");
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    p_.main.after(kLookDelay, [this, alive, file, pid, at, attempt] {
        if (!alive.expired()) askDesktopForFile(file, pid, at, attempt + 1);
    });
}

}  // namespace folvane
