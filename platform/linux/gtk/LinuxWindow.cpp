#include "platform/linux/gtk/LinuxWindow.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>

#include "platform/linux/gtk/LinuxWebView.h"
#include "platform/linux/gtk/Screens.h"
#include "platform/common/WindowFrames.h"
#include "platform/linux/gtk/GdkSession.h"
#include "platform/linux/gtk/WindowRegistry.h"

namespace folvane::platform_linux {

LinuxWindow::LinuxWindow(WindowRegistry& registry, Settings& settings, const WindowSpec& spec,
                         std::shared_ptr<LinuxWebView> content, WindowDelegate* delegate)
    : registry_(registry), settings_(settings), spec_(spec), content_(std::move(content)), delegate_(delegate) {
    GtkWidget* w =
        registry_.application ? gtk_application_window_new(registry_.application) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GRef<GtkWidget>::retain(w);
    GtkWindow* win = gtkWindow();
    gtk_window_set_title(win, spec_.title.c_str());
    gtk_window_set_decorated(win, spec_.titled);
    gtk_window_set_deletable(win, spec_.closable);
    gtk_window_set_resizable(win, spec_.resizable);
    if (spec_.utility) {
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
        if (GTK_IS_APPLICATION_WINDOW(w)) gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w), FALSE);
    }
    if (spec_.level >= 3) gtk_window_set_keep_above(win, TRUE);
    if (spec_.joinsAllSpaces) gtk_window_stick(win);
    if (spec_.role == WindowRole::QuickPanel) gtk_window_set_skip_pager_hint(win, TRUE);
    const int width = std::max(1, int(spec_.contentRect.size.width));
    const int height = std::max(1, int(spec_.contentRect.size.height));
    gtk_window_set_default_size(win, width, height);
    if (content_) {
        if (spec_.minSize.width > 0 || spec_.minSize.height > 0)
            gtk_widget_set_size_request(content_->widget(), int(spec_.minSize.width), int(spec_.minSize.height));
        gtk_container_add(GTK_CONTAINER(w), content_->widget());
        content_->setHost(this);
    }
    frame_ = makeRect(0, 0, width, height);

    g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(w, "key-press-event", G_CALLBACK(onCtrlPeriod), this);
    g_signal_connect_after(w, "key-press-event", G_CALLBACK(onEscape), this);
    g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(w, "map-event", G_CALLBACK(onMap), this);
    g_signal_connect(w, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(w, "notify::has-toplevel-focus", G_CALLBACK(onFocus), this);
    gtk_widget_realize(w);

    static int serials = 0;
    serial_ = ++serials;
    positionKnown_ = !OnWayland();
    registry_.add(this);
    if (!spec_.frameAutosaveName.empty()) restoreSavedFrame();
}

LinuxWindow::~LinuxWindow() {
    if (freshenSource_) g_source_remove(freshenSource_);
    if (requestTimeSource_) g_source_remove(requestTimeSource_);
    freshenFrame();  // a move just before the end is saved too
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    registry_.remove(this);
    if (content_) {
        // The web view may outlive its window: take it out before the window destroys its children.
        gtk_container_remove(GTK_CONTAINER(window_.get()), content_->widget());
        content_->setHost(nullptr);
    }
    gtk_widget_destroy(window_.get());
}

int LinuxWindow::number() const {
    GdkWindow* gw = gtk_widget_get_window(window_.get());
    return gw && GDK_IS_X11_WINDOW(gw) ? int(gdk_x11_window_get_xid(gw)) : serial_;
}

bool LinuxWindow::mapped() const { return gtk_widget_get_mapped(window_.get()) && !iconified_; }

void LinuxWindow::learnFrame() {
    frameStale_ = false;
    GdkWindow* gw = gtk_widget_get_window(window_.get());
    if (!gw) return;
    GdkRectangle outer;
    gdk_window_get_frame_extents(gw, &outer);
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    extents_.left = std::max(0, x - outer.x);
    extents_.top = std::max(0, y - outer.y);
    extents_.right = std::max(0, outer.x + outer.width - (x + w));
    extents_.bottom = std::max(0, outer.y + outer.height - (y + h));
    const Rect learned = RootToDesktop(outer);
    // Where the compositor keeps positions to itself, only the size is learned.
    if (positionKnown_) frame_ = learned;
    else frame_.size = learned.size;
    sizeIsContent_ = false;
}

void LinuxWindow::freshenFrame() {
    if (!frameStale_ || !mapped()) return;  // an unmapped window's frame is not the window manager's
    learnFrame();
    saveFrame();
}

void LinuxWindow::applyFrame() {
    GdkRectangle r = DesktopToRoot(frame_);
    int width = r.width, height = r.height;
    if (!sizeIsContent_) {
        width -= extents_.left + extents_.right;
        height -= extents_.top + extents_.bottom;
    }
    gtk_window_move(gtkWindow(), r.x, r.y);
    gtk_window_resize(gtkWindow(), std::max(1, width), std::max(1, height));
}

Rect LinuxWindow::frame() const {
    const_cast<LinuxWindow*>(this)->freshenFrame();  // what the window manager did last counts
    return frame_;
}

void LinuxWindow::allowSizeBelowMinimum() {
    if (!content_ || (spec_.minSize.width <= 0 && spec_.minSize.height <= 0)) return;
    // The minimum size limits the user's resizing; a frame the program sets may be smaller (the
    // halves of a split screen). What surrounds the content (the menu bar) keeps its size.
    // By the minimum sizes, which are known before the window's first allocation is.
    int outerWidth = 0, outerHeight = 0, innerWidth = 0, innerHeight = 0;
    gtk_widget_get_preferred_width(window_.get(), &outerWidth, nullptr);
    gtk_widget_get_preferred_height(window_.get(), &outerHeight, nullptr);
    gtk_widget_get_preferred_width(content_->widget(), &innerWidth, nullptr);
    gtk_widget_get_preferred_height(content_->widget(), &innerHeight, nullptr);
    const int chromeWidth = std::max(0, outerWidth - innerWidth), chromeHeight = std::max(0, outerHeight - innerHeight);
    const int width = int(frame_.size.width) - extents_.left - extents_.right - chromeWidth;
    const int height = int(frame_.size.height) - extents_.top - extents_.bottom - chromeHeight;
    auto lowered = [](int asked, double minimum) {
        return minimum > 0 ? std::min(std::max(asked, 1), int(minimum)) : int(minimum);
    };
    gtk_widget_set_size_request(content_->widget(), lowered(width, spec_.minSize.width),
                                lowered(height, spec_.minSize.height));
}

void LinuxWindow::setFrame(const Rect& frame, bool) {
    freshenFrame();  // the decorations' sizes
    frame_ = frame;
    sizeIsContent_ = false;
    centerOnMap_ = false;
    allowSizeBelowMinimum();
    applyFrame();
    saveFrame();
}

void LinuxWindow::fitInto(const Rect& v) {
    // The sizes the program asks for are GDK's pixels: with a scale of 2 (GDK_SCALE) each is two
    // device pixels, and a window of the usual size would outgrow a small screen, its title bar
    // and menu bar above the screen's top. It keeps to the screen, below its minimum size if need be.
    if (v.size.width <= 0 || v.size.height <= 0) return;
    frame_.size.width = std::min(frame_.size.width, v.size.width);
    frame_.size.height = std::min(frame_.size.height, v.size.height);
    frame_.origin.x = std::clamp(frame_.origin.x, v.minX(), v.maxX() - frame_.size.width);
    frame_.origin.y = std::clamp(frame_.origin.y, v.minY(), v.maxY() - frame_.size.height);
    allowSizeBelowMinimum();
}

void LinuxWindow::center() {
    freshenFrame();
    auto screen = registry_.mainScreen();
    if (!screen) return;
    const Rect& v = screen->visibleFrame;
    frame_.origin = {v.midX() - frame_.size.width / 2, v.midY() - frame_.size.height / 2};
    fitInto(v);
    centerOnMap_ = !extentsKnown_;
    applyFrame();
}

bool LinuxWindow::isVisible() const { return gtk_widget_get_visible(window_.get()) && !iconified_; }

bool LinuxWindow::isKey() const { return gtk_window_has_toplevel_focus(gtkWindow()) && isVisible(); }

void LinuxWindow::orderOut() {
    if (!gtk_widget_get_visible(window_.get())) return;
    if (mapped() && extentsKnown_) learnFrame();
    gtk_widget_hide(window_.get());
    registry_.changed();
}

namespace {
guint32 serverTime(GdkWindow* window) {
    return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME;
}
}  // namespace

guint32 LinuxWindow::requestTime() {
    // Asking the server is a round trip, and right after the window is mapped it waits behind the
    // window manager's work on it: one time serves what one turn of the main loop asks of the
    // window manager (showing, focusing again, the focus once mapped).
    if (!requestTime_) {
        requestTime_ = serverTime(gtk_widget_get_window(window_.get()));
        if (!requestTimeSource_)
            requestTimeSource_ = g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) {
                    auto* self = static_cast<LinuxWindow*>(data);
                    self->requestTimeSource_ = 0;
                    self->requestTime_ = 0;
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
    }
    return requestTime_;
}

void LinuxWindow::present() {
    GtkWindow* win = gtkWindow();
    if (!gtk_widget_get_visible(window_.get())) {
        applyFrame();
        // Window managers need not focus every kind of window when it is mapped (openbox leaves
        // utility windows alone): ask for the focus once it is.
        focusOnMap_ = true;
    }
    if (iconified_) gtk_window_deiconify(win);
    gtk_window_present_with_time(win, requestTime());
    registry_.changed();
}

void LinuxWindow::makeKeyAndOrderFront() { present(); }

void LinuxWindow::orderFrontRegardless() {
    GtkWindow* win = gtkWindow();
    if (!gtk_widget_get_visible(window_.get())) {
        applyFrame();
        gtk_window_set_focus_on_map(win, FALSE);
        focusOnMap_ = false;
        gtk_widget_show(window_.get());
        gtk_window_set_focus_on_map(win, TRUE);
    }
    if (iconified_) gtk_window_deiconify(win);
    if (GdkWindow* gw = gtk_widget_get_window(window_.get())) gdk_window_raise(gw);
    registry_.changed();
}

std::optional<Screen> LinuxWindow::screen() const {
    const_cast<LinuxWindow*>(this)->freshenFrame();
    if (positionKnown_) return ScreenHolding(frame_);
    // Wayland: the compositor tells which monitor shows a mapped window, not where on it.
    GdkWindow* gw = gtk_widget_get_window(window_.get());
    if (!gw || !mapped()) return std::nullopt;
    return ScreenOfMonitor(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw));
}

void LinuxWindow::toggleFullScreen() {
    if (fullScreen_) gtk_window_unfullscreen(gtkWindow());
    else gtk_window_fullscreen(gtkWindow());
}

unsigned LinuxWindow::styleMask() const { return StyleMaskOf(spec_, fullScreen_); }

unsigned long LinuxWindow::collectionBehavior() const { return CollectionBehaviorOf(spec_); }

namespace {
// A CARDINAL property's first value, as the window manager keeps it now.
std::optional<unsigned long> cardinal(Display* display, ::Window window, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        value = reinterpret_cast<unsigned long*>(data)[0] & 0xFFFFFFFFul;
    if (data) XFree(data);
    return value;
}
}  // namespace

bool LinuxWindow::isOnActiveSpace() const {
    if (!isVisible()) return false;
    GdkWindow* gw = gtk_widget_get_window(window_.get());
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return true;  // no workspaces to tell apart
    Display* display = GDK_WINDOW_XDISPLAY(gw);
    // _NET_WM_DESKTOP: 0xFFFFFFFF is every workspace (a sticky window); none before the window
    // manager has placed the window, or without workspaces.
    auto desktop = cardinal(display, GDK_WINDOW_XID(gw), "_NET_WM_DESKTOP");
    auto current = cardinal(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP");
    return !desktop || !current || *desktop == 0xFFFFFFFFul || *desktop == *current;
}

void LinuxWindow::applyActivationPolicy(ActivationPolicy policy) {
    bool skip = spec_.role == WindowRole::QuickPanel || policy == ActivationPolicy::Accessory;
    gtk_window_set_skip_taskbar_hint(gtkWindow(), skip);
}

void LinuxWindow::iconify() {
    if (spec_.miniaturizable) gtk_window_iconify(gtkWindow());
}

void LinuxWindow::toggleMaximized() {
    if (maximized_) gtk_window_unmaximize(gtkWindow());
    else gtk_window_maximize(gtkWindow());
}

void LinuxWindow::saveFrame() {
    if (spec_.frameAutosaveName.empty() || fullScreen_ || sizeIsContent_) return;
    const std::string key = SavedFrameKey(spec_.frameAutosaveName);
    const auto stored = settings_.string(key);
    std::string value = FormatSavedFrame(frame_);
    if (!positionKnown_) {
        // The size only: a position saved in another session stays as it was, none is made up.
        auto old = stored ? ParseSavedFrame(*stored) : std::nullopt;
        value = old ? FormatSavedFrame(Rect{old->origin, frame_.size}) : FormatSavedSize(frame_.size);
    }
    if (stored != value) settings_.setString(key, value);
}

void LinuxWindow::restoreSavedFrame() {
    auto saved = settings_.string(SavedFrameKey(spec_.frameAutosaveName));
    std::optional<Rect> r = saved ? ParseSavedFrame(*saved) : std::nullopt;
    if (!positionKnown_ || !r) {
        // The size is restored; the position is the compositor's (Wayland), or the centre.
        if (auto size = saved ? ParseSavedSize(*saved) : std::nullopt) {
            frame_.size = *size;
            sizeIsContent_ = false;
            applyFrame();
        }
        if (positionKnown_) center();
        return;
    }
    // A frame saved on a screen that is gone is not restored.
    if (auto screen = ScreenHolding(*r)) {
        frame_ = *r;
        sizeIsContent_ = false;
        // A frame saved at another scale, or on a screen since made smaller, is made to fit it;
        // one that fits stays where it was saved, partly off the screen too.
        const Rect& v = screen->visibleFrame;
        if (r->size.width > v.size.width || r->size.height > v.size.height) fitInto(v);
        applyFrame();
    } else {
        center();
    }
}

void LinuxWindow::performClose() {
    // Our windows are never destroyed by their close button: closing orders them out.
    if (!delegate_ || delegate_->windowShouldClose(*this)) orderOut();
}

gboolean LinuxWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<LinuxWindow*>(data)->performClose();
    return TRUE;
}

namespace {
guint modifiersOf(const GdkEventKey* event) {
    return event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
}
}  // namespace

gboolean LinuxWindow::onCtrlPeriod(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<LinuxWindow*>(data);
    // Before the web view, whose editable fields would take Ctrl+period for the emoji chooser.
    if (!self->spec_.cancelOrdersOut || event->keyval != GDK_KEY_period || modifiersOf(event) != GDK_CONTROL_MASK)
        return FALSE;
    self->orderOut();
    return TRUE;
}

gboolean LinuxWindow::onEscape(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<LinuxWindow*>(data);
    // After the page: WebKit hands back the keys a page did not handle.
    if (!self->spec_.cancelOrdersOut || event->keyval != GDK_KEY_Escape || modifiersOf(event) != 0) return FALSE;
    self->orderOut();
    return TRUE;
}

gboolean LinuxWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<LinuxWindow*>(data);
    // Learning the frame asks the server several things, and right after a window is mapped each
    // answer waits behind the window manager's work on it. The frame is learned when it is next
    // asked for, or once the main loop has nothing more urgent to do (the web views' messages go
    // first), and once for several configure events.
    if (self->extentsKnown_ && self->mapped()) {
        self->frameStale_ = true;
        if (!self->freshenSource_)
            self->freshenSource_ = g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) {
                    auto* self = static_cast<LinuxWindow*>(data);
                    self->freshenSource_ = 0;
                    self->freshenFrame();
                    return G_SOURCE_REMOVE;
                },
                self, nullptr);
    }
    return FALSE;
}

gboolean LinuxWindow::onMap(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<LinuxWindow*>(data);
    const bool first = !self->extentsKnown_;
    const Rect wanted = self->frame_;
    const bool wantedIsContent = self->sizeIsContent_;
    self->learnFrame();
    self->extentsKnown_ = true;
    if (first) {
        // What was asked for before the decorations were known is applied again with them.
        if (self->centerOnMap_) {
            self->frame_.size = wantedIsContent ? Size{wanted.size.width + self->extents_.left + self->extents_.right,
                                                       wanted.size.height + self->extents_.top + self->extents_.bottom}
                                                : wanted.size;
            self->centerOnMap_ = false;
            self->center();
        } else if (!wantedIsContent) {
            self->frame_ = wanted;
            self->allowSizeBelowMinimum();  // now that the decorations are known
            self->applyFrame();
        }
    }
    self->saveFrame();
    if (self->focusOnMap_) {
        self->focusOnMap_ = false;
        GdkWindow* gw = gtk_widget_get_window(self->window_.get());
        gdk_window_focus(gw, self->requestTime());
    }
    self->registry_.changed();
    return FALSE;
}

gboolean LinuxWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<LinuxWindow*>(data);
    self->fullScreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    self->iconified_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    return FALSE;
}

void LinuxWindow::onFocus(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<LinuxWindow*>(data);
    if (gtk_window_has_toplevel_focus(self->gtkWindow())) self->registry_.focused(self);
}

}  // namespace folvane::platform_linux
