// folvane-test-peer: another application on the test desktop, as the backend and end-to-end tests
// need one. A plain GTK 3 window titled with a document's name, holding a text view with a text
// selection that AT-SPI exposes (or, with --no-accessibility, that only a copy keystroke reaches);
// it answers Ctrl+C by copying the selection, can own rich clipboard contents, goes full screen
// and takes a second window on request, and reports what it received.
//
//   folvane-test-peer [OPTION...] [DOCUMENT]
//
//   DOCUMENT                 a file: the window's title is its name; the document accessible
//                            around the text view reports its file address as "DocURL"
//   --text TEXT              the text view's text (default: a line of its own)
//   --text-file FILE         the text view's text, read from a file (bytes as they are)
//   --select START:END       select these character offsets (default: nothing selected)
//   --select-all             select the whole text
//   --selections S:E[,S:E...]  in place of the text view, a focusable area showing no text whose
//                            accessible Text holds the text with these character ranges as its
//                            selections, several at once (GTK's text view exposes one at most);
//                            the select commands leave it as it is
//   --no-accessibility       no AT-SPI bridge (NO_AT_BRIDGE=1, GTK_A11Y=none)
//   --app-id ID              run as the GtkApplication ID (_GTK_APPLICATION_ID on its windows)
//   --own TARGET=FILE        own the CLIPBOARD with these targets (repeatable), each serving the
//                            bytes of its file
//   --fullscreen             start full screen
//   --geometry WxH+X+Y       the window's size and place
//   --wayland                run on GTK's Wayland backend (WAYLAND_DISPLAY names the compositor);
//                            without it the peer is an X11 client, also in a Wayland session
//   --report FILE            append the report here (default: standard output)
//   --control FIFO           read commands from this named pipe, one a line
//
// The report, one line each, flushed at once:
//   pid N                    at start
//   window main|second XID   once the window is mapped (XID in hex, 0x…; "-" on Wayland, where
//                            windows have no id)
//   key NAME MODS            a key press reached a window (MODS: ctrl,alt,shift,super or "-")
//   copied N                 the text view copied N bytes to the clipboard
//   owned N                  the peer took the CLIPBOARD with N targets
//   clipboard-lost           the CLIPBOARD went to another owner
//   fullscreen 0|1           the main window's full-screen state changed
//   focus main|second 0|1    a window gained (1) or lost (0) the keyboard focus
//   clipboard DIR            "read-clipboard DIR" is done (see below)
//   ready                    every window asked for at start is mapped
//
// Commands on the control pipe:
//   select START END | select-all | select-none | set-text TEXT
//   own TARGET=FILE [TARGET=FILE...]
//   read-clipboard DIR       writes DIR/targets ("INDEX TARGET TYPE FORMAT LENGTH" lines) and
//                            DIR/INDEX with each target's bytes, then reports "clipboard DIR"
//   fullscreen | unfullscreen | present | second-window TITLE | quit
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Target {
    std::string name;
    std::string bytes;
};

struct Peer {
    std::string document;
    std::string text = "The peer's own line of text.";
    int selectStart = -1, selectEnd = -1;
    bool selectAll = false;
    std::vector<std::pair<int, int>> ranges;  // --selections
    bool noAccessibility = false;
    bool fullscreen = false;
    bool wayland = false;
    std::string appId;
    std::string geometry;
    std::vector<Target> own;
    std::string reportPath;
    std::string controlPath;

    FILE* report = stdout;
    GtkWidget* window = nullptr;
    GtkWidget* textView = nullptr;
    GtkWidget* focus = nullptr;  // what takes the focus: the text view, or the area of --selections
    std::vector<GtkWidget*> windows;
    std::vector<Target> served;  // what the clipboard serves while the peer owns it
    bool owning = false;
    std::string pending;  // a partial line from the control pipe
    int mapped = 0, expected = 1;
} peer;

void Report(const std::string& line) {
    std::fprintf(peer.report, "%s\n", line.c_str());
    std::fflush(peer.report);
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- The document accessible: a scrolled window whose accessible is a document with a DocURL ---

struct PeerDocument {
    GtkScrolledWindow parent;
};
struct PeerDocumentClass {
    GtkScrolledWindowClass parent_class;
};
struct PeerDocumentAccessible {
    GtkScrolledWindowAccessible parent;
};
struct PeerDocumentAccessibleClass {
    GtkScrolledWindowAccessibleClass parent_class;
};

std::string DocumentAddress() {
    if (peer.document.empty()) return "";
    gchar* uri = g_filename_to_uri(peer.document.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

const gchar* peer_document_attribute(AtkDocument*, const gchar* name) {
    static std::string address;
    address = DocumentAddress();
    if (name && std::strcmp(name, "DocURL") == 0 && !address.empty()) return address.c_str();
    return nullptr;
}

AtkAttributeSet* peer_document_attributes(AtkDocument*) {
    std::string address = DocumentAddress();
    if (address.empty()) return nullptr;
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup("DocURL");
    attribute->value = g_strdup(address.c_str());
    return g_slist_append(nullptr, attribute);
}

void peer_document_accessible_document_init(AtkDocumentIface* iface) {
    iface->get_document_attribute_value = peer_document_attribute;
    iface->get_document_attributes = peer_document_attributes;
}

G_DEFINE_TYPE_WITH_CODE(PeerDocumentAccessible, peer_document_accessible, GTK_TYPE_SCROLLED_WINDOW_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_DOCUMENT, peer_document_accessible_document_init))

void peer_document_accessible_init(PeerDocumentAccessible*) {}
void peer_document_accessible_class_init(PeerDocumentAccessibleClass*) {}

G_DEFINE_TYPE(PeerDocument, peer_document, GTK_TYPE_SCROLLED_WINDOW)

void peer_document_init(PeerDocument*) {}
void peer_document_class_init(PeerDocumentClass* klass) {
    auto* widget = GTK_WIDGET_CLASS(klass);
    gtk_widget_class_set_accessible_type(widget, peer_document_accessible_get_type());
    gtk_widget_class_set_accessible_role(widget, ATK_ROLE_DOCUMENT_FRAME);
}

// --- Several selections: an area whose accessible Text reports the text and several ranges -------

struct PeerRanges {
    GtkDrawingArea parent;
};
struct PeerRangesClass {
    GtkDrawingAreaClass parent_class;
};
struct PeerRangesAccessible {
    GtkWidgetAccessible parent;
};
struct PeerRangesAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

// The characters from start to end (-1: to the end), clamped to the text.
gchar* RangeText(gint start, gint end) {
    const glong count = g_utf8_strlen(peer.text.c_str(), -1);
    if (end < 0 || end > count) end = gint(count);
    if (start < 0) start = 0;
    if (start > end) start = end;
    return g_utf8_substring(peer.text.c_str(), start, end);
}

gchar* peer_ranges_get_text(AtkText*, gint start, gint end) { return RangeText(start, end); }
gint peer_ranges_get_character_count(AtkText*) { return gint(g_utf8_strlen(peer.text.c_str(), -1)); }
gint peer_ranges_get_caret_offset(AtkText*) { return 0; }
gint peer_ranges_get_n_selections(AtkText*) { return gint(peer.ranges.size()); }
gchar* peer_ranges_get_selection(AtkText*, gint n, gint* start, gint* end) {
    if (n < 0 || std::size_t(n) >= peer.ranges.size()) return nullptr;
    *start = peer.ranges[std::size_t(n)].first;
    *end = peer.ranges[std::size_t(n)].second;
    return RangeText(*start, *end);
}

void peer_ranges_accessible_text_init(AtkTextIface* iface) {
    iface->get_text = peer_ranges_get_text;
    iface->get_character_count = peer_ranges_get_character_count;
    iface->get_caret_offset = peer_ranges_get_caret_offset;
    iface->get_n_selections = peer_ranges_get_n_selections;
    iface->get_selection = peer_ranges_get_selection;
}

G_DEFINE_TYPE_WITH_CODE(PeerRangesAccessible, peer_ranges_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, peer_ranges_accessible_text_init))

void peer_ranges_accessible_init(PeerRangesAccessible*) {}
void peer_ranges_accessible_class_init(PeerRangesAccessibleClass*) {}

G_DEFINE_TYPE(PeerRanges, peer_ranges, GTK_TYPE_DRAWING_AREA)

void peer_ranges_init(PeerRanges* self) {
    gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(self), 200, 100);
}
void peer_ranges_class_init(PeerRangesClass* klass) {
    auto* widget = GTK_WIDGET_CLASS(klass);
    gtk_widget_class_set_accessible_type(widget, peer_ranges_accessible_get_type());
    gtk_widget_class_set_accessible_role(widget, ATK_ROLE_TEXT);
}

bool ParseRanges(const std::string& list) {
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        int start = 0, end = 0;
        if (std::sscanf(item.c_str(), "%d:%d", &start, &end) != 2 || start < 0 || end < start) return false;
        peer.ranges.emplace_back(start, end);
    }
    return !peer.ranges.empty();
}

// --- The selection -------------------------------------------------------------------------------

void Select(int start, int end) {
    if (!peer.textView) return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(peer.textView));
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_offset(buffer, &a, start);
    gtk_text_buffer_get_iter_at_offset(buffer, &b, end);
    gtk_text_buffer_select_range(buffer, &a, &b);
}

void SelectAll() {
    if (!peer.textView) return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(peer.textView));
    Select(0, gtk_text_buffer_get_char_count(buffer));
}

void SetText(const std::string& text) {
    if (!peer.textView) return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(peer.textView));
    gtk_text_buffer_set_text(buffer, text.data(), int(text.size()));
}

// --- The clipboard -------------------------------------------------------------------------------

GtkClipboard* Clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void ServeTarget(GtkClipboard*, GtkSelectionData* data, guint index, gpointer) {
    if (index >= peer.served.size()) return;
    const Target& t = peer.served[index];
    gtk_selection_data_set(data, gdk_atom_intern(t.name.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(t.bytes.data()), int(t.bytes.size()));
}

void ClipboardCleared(GtkClipboard*, gpointer) { peer.owning = false; }

void Own(const std::vector<Target>& targets) {
    peer.served = targets;
    std::vector<GtkTargetEntry> entries;
    for (std::size_t i = 0; i < peer.served.size(); ++i)
        entries.push_back({const_cast<gchar*>(peer.served[i].name.c_str()), 0, guint(i)});
    if (gtk_clipboard_set_with_data(Clipboard(), entries.data(), guint(entries.size()), ServeTarget, ClipboardCleared,
                                    nullptr)) {
        peer.owning = true;
        Report("owned " + std::to_string(entries.size()));
    } else {
        Report("own-failed");
    }
}

bool ParseTarget(const std::string& word, Target& out) {
    auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out.name = word.substr(0, eq);
    out.bytes = ReadWhole(word.substr(eq + 1));
    return true;
}

void ReadClipboard(const std::string& dir) {
    g_mkdir_with_parents(dir.c_str(), 0700);
    std::ofstream list(dir + "/targets", std::ios::binary);
    GdkAtom* targets = nullptr;
    gint n = 0;
    if (gtk_clipboard_wait_for_targets(Clipboard(), &targets, &n)) {
        for (gint i = 0; i < n; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            std::string target = name ? name : "";
            g_free(name);
            // What the selection machinery answers itself, not the owner's contents.
            if (target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" || target == "SAVE_TARGETS")
                continue;
            GtkSelectionData* data = gtk_clipboard_wait_for_contents(Clipboard(), targets[i]);
            if (!data) continue;
            gint length = gtk_selection_data_get_length(data);
            gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
            list << i << ' ' << target << ' ' << (type ? type : "") << ' ' << gtk_selection_data_get_format(data) << ' '
                 << (length < 0 ? 0 : length) << '\n';
            g_free(type);
            std::ofstream(dir + "/" + std::to_string(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), length < 0 ? 0 : length);
            gtk_selection_data_free(data);
        }
        g_free(targets);
    }
    list.close();
    Report("clipboard " + dir);
}

void OwnerChanged(GtkClipboard*, GdkEvent*, gpointer) {
    if (!peer.owning && !peer.served.empty()) {
        peer.served.clear();
        Report("clipboard-lost");
    }
}

// --- Windows and keys ------------------------------------------------------------------------------

std::string Hex(unsigned long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", value);
    return buffer;
}

gboolean KeyPressed(GtkWidget*, GdkEventKey* event, gpointer) {
    std::string mods;
    auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!mods.empty()) mods += ",";
        mods += name;
    };
    add(event->state & GDK_CONTROL_MASK, "ctrl");
    add(event->state & GDK_MOD1_MASK, "alt");
    add(event->state & GDK_SHIFT_MASK, "shift");
    add(event->state & (GDK_SUPER_MASK | GDK_MOD4_MASK), "super");
    const gchar* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    Report(std::string("key ") + (name ? name : "?") + " " + (mods.empty() ? "-" : mods));
    return FALSE;
}

gboolean StateChanged(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
    if (widget == peer.window && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        Report(std::string("fullscreen ") + ((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) ? "1" : "0"));
    return FALSE;
}

gboolean FocusChanged(GtkWidget* widget, GdkEventFocus* event, gpointer) {
    Report(std::string("focus ") + (widget == peer.window ? "main" : "second") + (event->in ? " 1" : " 0"));
    return FALSE;
}

gboolean Mapped(GtkWidget* widget, GdkEvent*, gpointer role) {
    GdkWindow* window = gtk_widget_get_window(widget);
    Report(std::string("window ") + static_cast<const char*>(role) + " " +
           (GDK_IS_X11_WINDOW(window) ? Hex(GDK_WINDOW_XID(window)) : std::string("-")));
    if (++peer.mapped == peer.expected) Report("ready");
    return FALSE;
}

void Copied(GtkTextView* view, gpointer) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter a, b;
    std::size_t bytes = 0;
    if (gtk_text_buffer_get_selection_bounds(buffer, &a, &b)) {
        gchar* text = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
        bytes = std::strlen(text);
        g_free(text);
    }
    Report("copied " + std::to_string(bytes));
}

GtkWidget* NewWindow(GtkApplication* app) {
    GtkWidget* w = app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_resizable(GTK_WINDOW(w), TRUE);
    gtk_widget_add_events(w, GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(w, "key-press-event", G_CALLBACK(KeyPressed), nullptr);
    g_signal_connect(w, "window-state-event", G_CALLBACK(StateChanged), nullptr);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(FocusChanged), nullptr);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(FocusChanged), nullptr);
    peer.windows.push_back(w);
    return w;
}

void SecondWindow(const std::string& title) {
    GtkApplication* app = peer.window ? gtk_window_get_application(GTK_WINDOW(peer.window)) : nullptr;
    GtkWidget* w = NewWindow(app);
    gtk_window_set_title(GTK_WINDOW(w), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), 400, 300);
    gtk_container_add(GTK_CONTAINER(w), gtk_label_new(title.c_str()));
    g_signal_connect(w, "map-event", G_CALLBACK(Mapped), const_cast<char*>("second"));
    gtk_widget_show_all(w);
}

void Quit() {
    if (GtkApplication* app = gtk_window_get_application(GTK_WINDOW(peer.window)))
        g_application_quit(G_APPLICATION(app));
    else gtk_main_quit();
}

// --- The control pipe ------------------------------------------------------------------------------

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

void Command(const std::string& line) {
    auto words = Words(line);
    if (words.empty()) return;
    const std::string& verb = words[0];
    std::string rest = line.size() > verb.size() + 1 ? line.substr(line.find(verb) + verb.size() + 1) : "";
    if (verb == "select" && words.size() == 3) Select(std::atoi(words[1].c_str()), std::atoi(words[2].c_str()));
    else if (verb == "select-all") SelectAll();
    else if (verb == "select-none") Select(0, 0);
    else if (verb == "set-text") SetText(rest);
    else if (verb == "own") {
        std::vector<Target> targets;
        for (std::size_t i = 1; i < words.size(); ++i) {
            Target t;
            if (ParseTarget(words[i], t)) targets.push_back(t);
        }
        Own(targets);
    } else if (verb == "read-clipboard" && words.size() == 2) ReadClipboard(words[1]);
    else if (verb == "fullscreen") gtk_window_fullscreen(GTK_WINDOW(peer.window));
    else if (verb == "unfullscreen") gtk_window_unfullscreen(GTK_WINDOW(peer.window));
    else if (verb == "present") gtk_window_present_with_time(GTK_WINDOW(peer.window), GDK_CURRENT_TIME);
    else if (verb == "second-window") SecondWindow(rest.empty() ? "Second" : rest);
    else if (verb == "quit") Quit();
    else Report("unknown " + verb);
}

gboolean ControlReadable(GIOChannel* channel, GIOCondition, gpointer) {
    char buffer[4096];
    ssize_t n = ::read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    if (n <= 0) return TRUE;
    peer.pending.append(buffer, std::size_t(n));
    std::size_t nl;
    while ((nl = peer.pending.find('\n')) != std::string::npos) {
        std::string line = peer.pending.substr(0, nl);
        peer.pending.erase(0, nl + 1);
        Command(line);
    }
    return TRUE;
}

void OpenControl() {
    if (peer.controlPath.empty()) return;
    // Opened for reading and writing, so a writer that comes and goes is never an end of file.
    int fd = ::open(peer.controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Report("control-failed");
        return;
    }
    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_add_watch(channel, G_IO_IN, ControlReadable, nullptr);
}

// --- Start ---------------------------------------------------------------------------------------

void Build(GtkApplication* app) {
    peer.window = NewWindow(app);
    std::string title = "Untitled";
    if (!peer.document.empty()) {
        gchar* base = g_path_get_basename(peer.document.c_str());
        title = base;
        g_free(base);
    }
    gtk_window_set_title(GTK_WINDOW(peer.window), title.c_str());
    int w = 640, h = 480, x = -1, y = -1;
    if (!peer.geometry.empty()) std::sscanf(peer.geometry.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y);
    gtk_window_set_default_size(GTK_WINDOW(peer.window), w, h);
    if (x >= 0 && y >= 0) gtk_window_move(GTK_WINDOW(peer.window), x, y);

    GtkWidget* document = GTK_WIDGET(g_object_new(peer_document_get_type(), nullptr));
    if (peer.ranges.empty()) {
        peer.textView = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(peer.textView), GTK_WRAP_WORD_CHAR);
        g_signal_connect(peer.textView, "copy-clipboard", G_CALLBACK(Copied), nullptr);
        peer.focus = peer.textView;
    } else {
        peer.focus = GTK_WIDGET(g_object_new(peer_ranges_get_type(), nullptr));
    }
    gtk_container_add(GTK_CONTAINER(document), peer.focus);
    gtk_container_add(GTK_CONTAINER(peer.window), document);
    if (!peer.document.empty()) atk_object_set_name(gtk_widget_get_accessible(document), title.c_str());

    SetText(peer.text);
    if (peer.selectAll) SelectAll();
    else if (peer.selectStart >= 0) Select(peer.selectStart, peer.selectEnd);

    g_signal_connect(peer.window, "map-event", G_CALLBACK(Mapped), const_cast<char*>("main"));
    g_signal_connect(peer.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { Quit(); }), nullptr);
    g_signal_connect(Clipboard(), "owner-change", G_CALLBACK(OwnerChanged), nullptr);
    if (peer.fullscreen) gtk_window_fullscreen(GTK_WINDOW(peer.window));
    gtk_widget_show_all(peer.window);
    gtk_widget_grab_focus(peer.focus);
    // The selection survives the focus: a text view keeps it when it gains the focus.
    if (peer.selectAll) SelectAll();
    else if (peer.selectStart >= 0) Select(peer.selectStart, peer.selectEnd);
    if (!peer.own.empty()) Own(peer.own);
    OpenControl();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: folvane-test-peer [--text T|--text-file F] [--select S:E|--select-all] "
                 "[--selections S:E,...] [--no-accessibility] [--app-id ID] [--own TARGET=FILE]... [--fullscreen] "
                 "[--geometry WxH+X+Y] [--wayland] [--report FILE] [--control FIFO] [DOCUMENT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--text") peer.text = value();
        else if (a == "--text-file") peer.text = ReadWhole(value());
        else if (a == "--select") {
            if (std::sscanf(value().c_str(), "%d:%d", &peer.selectStart, &peer.selectEnd) != 2) return Usage();
        } else if (a == "--select-all") peer.selectAll = true;
        else if (a == "--selections") {
            if (!ParseRanges(value())) return Usage();
        } else if (a == "--no-accessibility") peer.noAccessibility = true;
        else if (a == "--app-id") peer.appId = value();
        else if (a == "--own") {
            Target t;
            if (!ParseTarget(value(), t)) return Usage();
            peer.own.push_back(t);
        } else if (a == "--fullscreen") peer.fullscreen = true;
        else if (a == "--geometry") peer.geometry = value();
        else if (a == "--wayland") peer.wayland = true;
        else if (a == "--report") peer.reportPath = value();
        else if (a == "--control") peer.controlPath = value();
        else if (!a.empty() && a[0] == '-') return Usage();
        else peer.document = a;
    }
    if (!peer.reportPath.empty()) {
        peer.report = std::fopen(peer.reportPath.c_str(), "a");
        if (!peer.report) return 1;
    }
    if (peer.noAccessibility) {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GTK_A11Y", "none", 1);
    }
    ::setenv("GDK_BACKEND", peer.wayland ? "wayland" : "x11", 1);
    Report("pid " + std::to_string(::getpid()));

    if (!peer.appId.empty()) {
        GtkApplication* app = gtk_application_new(peer.appId.c_str(), G_APPLICATION_NON_UNIQUE);
        g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer) { Build(a); }), nullptr);
        char* args[] = {argv[0], nullptr};
        return g_application_run(G_APPLICATION(app), 1, args);
    }
    gtk_init(nullptr, nullptr);
    Build(nullptr);
    gtk_main();
    return 0;
}
