// The Preview split: the paper in the default PDF application on the left half of the chat
// window's screen, the chat window on the right half, and a few looks afterwards that put the
// paper's window back when it drifts from its half.
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "tiling/WindowPrimitives.h"

namespace folvane {

namespace {

constexpr const char* kPreview = "com.apple.Preview";
constexpr double kLookDelay = 0.1;
constexpr int kLastAttempt = 100;  // attempts are numbered from 0
constexpr int kHoldChecks = 4;

}  // namespace

void AppDelegate::openPreviewSplitFor(const std::string& path) {
    if (!p_.workspace.hasApplication(kPreview)) {
        SparLog("split: Preview not installed?");
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    p_.workspace.openFilesWithApplication(
        {path}, kPreview, [this, alive, path](int pid, std::optional<std::string> error) {
            if (alive.expired()) return;
            if (pid > 0 && !error) tileWithPreview(pid, path, 0);
            else SparLog("split: open failed: %@", Outside(error.value_or("the application reported no process")));
        });
}

void AppDelegate::tileWithPreview(int pid, const std::string& file, int attempt) {
    if (attempt == 0) SparLog("split: looking for pid %d showing %@", pid, Outside(file));
    AXRef preview = CopyWindowForFile(p_, pid, file);
    if (!preview) {
        if (attempt >= kLastAttempt) {
            SparLog("split: gave up waiting for Preview's window for %@", Outside(LastComponent(file)));
            LogWindowTitles(p_, pid, "split");
            return;
        }
        std::weak_ptr<bool> alive = alive_;
        p_.main.after(kLookDelay, [this, alive, pid, file, attempt] {
            if (!alive.expired()) tileWithPreview(pid, file, attempt + 1);
        });
        return;
    }
    if (spar.sparWindow && spar.sparWindow->isFullScreen()) spar.sparWindow->toggleFullScreen();

    std::optional<Screen> screen = spar.sparWindow ? spar.sparWindow->screen() : std::nullopt;
    if (!screen) screen = p_.desktop.mainScreen();
    const Rect v = screen ? screen->visibleFrame : Rect{};
    const Rect left = makeRect(v.origin.x, v.origin.y, v.size.width * 0.5, v.size.height);
    const Rect right = makeRect(v.origin.x + v.size.width * 0.5, v.origin.y, v.size.width * 0.5, v.size.height);

    bool placed = SetAXWindowFrame(p_, *preview, left);
    bool raised = preview->performAction(ax::Raise) == axerr::Success;
    preview.reset();
    holdPreviewWindow(pid, file, left, kHoldChecks);

    if (spar.sparWindow) {
        spar.sparWindow->makeKeyAndOrderFront();
        spar.sparWindow->setFrame(right, true);
        spar.sparWindow->orderFrontRegardless();
    }
    SparLog("split: preview=%@ raise=%@, chat asked %@ got %@ (attempt %d)", placed ? "placed" : "REFUSED",
            raised ? "ok" : "failed", StringFromRect(right),
            StringFromRect(spar.sparWindow ? spar.sparWindow->frame() : Rect{}), attempt);
}

void AppDelegate::holdPreviewWindow(int pid, const std::string& file, const Rect& target, int tries) {
    HoldWindowFrame(p_, alive_, pid, file, target, tries, false, "split", [this] {
        if (spar.sparWindow) spar.sparWindow->orderFrontRegardless();
    });
}

}  // namespace folvane
