// Our windows on GTK: a GtkApplicationWindow holding one web view. Frames are outer frames
// (window-manager decorations included) in desktop coordinates; the decoration sizes are learnt
// from the window manager when the window is first mapped, and a frame asked for before that is
// applied again then with the real sizes.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/Platform.h"
#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

class LinuxWebView;
class WindowRegistry;

class LinuxWindow final : public Window {
public:
    LinuxWindow(WindowRegistry& registry, Settings& settings, const WindowSpec& spec,
                std::shared_ptr<LinuxWebView> content, WindowDelegate* delegate);
    ~LinuxWindow() override;
    LinuxWindow(const LinuxWindow&) = delete;
    LinuxWindow& operator=(const LinuxWindow&) = delete;

    // The X11 window id where there is one; else the registry's number of the window.
    int number() const override;
    // The registry's number of the window: unique among our windows, in every session.
    int serial() const { return serial_; }
    Rect frame() const override;
    void setFrame(const Rect& frame, bool display) override;
    void center() override;
    bool isVisible() const override;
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
    bool isOnActiveSpace() const override;
    void makeKeyWindow() override { present(); }

    GtkWindow* gtkWindow() const { return GTK_WINDOW(window_.get()); }
    LinuxWebView* content() const { return content_.get(); }
    const WindowSpec& spec() const { return spec_; }
    void applyActivationPolicy(ActivationPolicy policy);
    // Gives the window the focus with a fresh X server time stamp (_NET_ACTIVE_WINDOW).
    void present();
    void iconify();
    // What the close button does: asks the delegate, and orders the window out when it may close.
    void performClose();
    void toggleMaximized();

private:
    struct Extents {
        int left = 0, right = 0, top = 0, bottom = 0;
    };
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onCtrlPeriod(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean onEscape(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean onMap(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onFocus(GObject*, GParamSpec*, gpointer self);

    bool mapped() const;
    // Reads the frame and the decoration sizes from the window manager.
    void learnFrame();
    // Learns the frame now if the window manager changed it since it was last learned.
    void freshenFrame();
    // The server's time for asking the window manager to show or focus the window.
    guint32 requestTime();
    // Moves and resizes the GTK window so that its outer frame is frame_.
    void applyFrame();
    // Lowers the content's minimum size to what the frame asked for leaves it.
    void allowSizeBelowMinimum();
    // Shrinks and moves the frame into a screen's visible frame (GDK's pixels, as the frame).
    void fitInto(const Rect& visible);
    void saveFrame();
    void restoreSavedFrame();

    WindowRegistry& registry_;
    Settings& settings_;
    WindowSpec spec_;
    std::shared_ptr<LinuxWebView> content_;
    WindowDelegate* delegate_;
    GRef<GtkWidget> window_;
    Rect frame_;  // the outer frame, desktop coordinates
    Extents extents_;
    bool extentsKnown_ = false;  // mapped at least once
    bool frameStale_ = false;    // the window manager moved or resized it since frame_ was learned
    guint freshenSource_ = 0;    // the pending freshenFrame of a configure event, if any
    guint32 requestTime_ = 0;    // requestTime() of this turn of the main loop; 0 for none yet
    guint requestTimeSource_ = 0;
    bool positionKnown_ = true;  // the session tells clients where their windows are (not Wayland)
    int serial_ = 0;
    bool sizeIsContent_ = true;  // frame_.size is still the content size (decorations unknown)
    bool centerOnMap_ = false;   // centred before the decorations were known
    bool focusOnMap_ = false;    // shown to be key: takes the focus once mapped
    bool fullScreen_ = false, iconified_ = false, maximized_ = false;
};

}  // namespace folvane::platform_linux
