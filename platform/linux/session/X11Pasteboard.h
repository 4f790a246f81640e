// The pasteboard on X11: the CLIPBOARD selection, in plain Xlib (no toolkit, so the capture
// processes use it too).
//
// - The change count counts changes of owner, as XFixes reports them (another application's copy,
//   and our own clears and writes).
// - The contents are one item: the owner's TARGETS, each with its data as the owner converts it
//   (INCR transfers included); the selection machinery's own targets (TARGETS, TIMESTAMP,
//   MULTIPLE, ...) are not contents.
// - Clearing or writing makes this process the owner; it then serves every type it holds, with the
//   property type and format the data was read with (INCR for large data, MULTIPLE requests).
// - The clipboard lives in its owner. Before a process that owns it exits, keepAfterExit() hands
//   the contents to the clipboard manager (the freedesktop CLIPBOARD_MANAGER / SAVE_TARGETS
//   convention); with no manager to take them, a background process of its own keeps serving them
//   until another application takes the clipboard, as xclip does.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

class X11Pasteboard final : public Pasteboard {
public:
    explicit X11Pasteboard(X11Session& session) : session_(session) {}
    ~X11Pasteboard() override;
    X11Pasteboard(const X11Pasteboard&) = delete;
    X11Pasteboard& operator=(const X11Pasteboard&) = delete;

    long changeCount() const override;
    std::vector<PasteboardItem> items() const override;
    std::optional<std::string> plainText() const override;
    void clearContents() override;
    void writeItems(const std::vector<PasteboardItem>& items) override;

    // Serves the clipboard from the default GLib main context while this process owns it (the
    // resident application). Without it requests are served only while a call here waits.
    void attachToMainLoop();

    // Whether this process owns the clipboard now.
    bool owns() const;

    enum class Kept { NothingToKeep, ByClipboardManager, ByBackgroundProcess, Lost };
    // Before the process exits: keeps what it serves alive after it (see above). Waits up to
    // `seconds` for the clipboard manager.
    Kept keepAfterExit(double seconds = 2.0);

private:
    struct Served {
        std::string name;
        XAtom target = 0, type = 0;
        int format = 8;
        Bytes data;
    };
    struct Transfer {  // an INCR transfer to a requestor
        XWindow requestor = 0;
        XAtom property = 0;
        const Served* served = nullptr;
        std::size_t offset = 0;
        bool done = false;
        double deadline = 0;
    };
    struct Converted {
        XAtom type = 0;
        int format = 8;
        Bytes data;
    };

    bool ready() const;
    void pump() const;
    void handle(_XEvent& event) const;
    // Waits for an event the predicate accepts, handling every other one meanwhile.
    bool waitFor(const std::function<bool(const _XEvent&)>& accept, double seconds, _XEvent* out) const;
    std::optional<Converted> convert(XAtom selection, XAtom target, double seconds) const;
    std::optional<Converted> readProperty(XWindow window, XAtom property) const;
    XTime serverTime() const;
    void own();
    void serve(const _XEvent& request) const;
    bool serveTarget(XWindow requestor, XAtom property, XAtom target) const;
    void continueTransfers(const _XEvent& event) const;
    const Served* find(XAtom target) const;
    void serveInBackground();

    X11Session& session_;
    mutable bool initialised_ = false;
    mutable XWindow window_ = 0;
    mutable XAtom property_ = 0;
    mutable int fixesEvent_ = -1;
    mutable long count_ = 0;
    mutable bool owned_ = false;
    mutable XTime ownTime_ = 0;  // CurrentTime
    std::vector<Served> served_;
    mutable std::list<Transfer> transfers_;
    // The property type and format each target was read with, so it is served back the same way.
    mutable std::map<std::string, std::pair<XAtom, int>> readAs_;
    bool wantMainLoop_ = false;
    unsigned sourceId_ = 0;
};

}  // namespace folvane::platform_linux
