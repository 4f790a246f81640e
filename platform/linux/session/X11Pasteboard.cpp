#include "platform/linux/session/X11Pasteboard.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/UniqueFd.h"

namespace folvane::platform_linux {

namespace {

constexpr double kConvertSeconds = 1.0;  // an owner that does not answer a conversion in time
constexpr std::size_t kIncrThreshold = 256 * 1024;
constexpr std::size_t kIncrChunk = 64 * 1024;
constexpr double kTransferSeconds = 10.0;  // an INCR requestor that stops reading

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The targets the selection machinery answers itself: never contents.
bool IsMetaTarget(const std::string& name) {
    static const char* const meta[] = {"TARGETS", "TIMESTAMP",        "MULTIPLE",       "SAVE_TARGETS",
                                       "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
    for (const char* m : meta)
        if (name == m) return true;
    return false;
}

std::string Latin1ToUtf8(const Bytes& bytes) {
    std::string out;
    for (std::uint8_t c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The main-loop source of the resident application: events queued on our connection, or the
// connection readable.
struct EventSource {
    GSource source;
    GPollFD fd;
    Display* display;
    std::function<void()>* drain;
};

gboolean SourcePrepare(GSource* s, gint* timeout) {
    auto* e = reinterpret_cast<EventSource*>(s);
    XFlush(e->display);
    *timeout = 1000;  // expiring INCR transfers
    return XEventsQueued(e->display, QueuedAlready) > 0;
}

gboolean SourceCheck(GSource* s) {
    auto* e = reinterpret_cast<EventSource*>(s);
    return (e->fd.revents & G_IO_IN) || XEventsQueued(e->display, QueuedAlready) > 0;
}

gboolean SourceDispatch(GSource* s, GSourceFunc, gpointer) {
    (*reinterpret_cast<EventSource*>(s)->drain)();
    return G_SOURCE_CONTINUE;
}

void SourceFinalize(GSource* s) { delete reinterpret_cast<EventSource*>(s)->drain; }

GSourceFuncs kSourceFuncs = {SourcePrepare, SourceCheck, SourceDispatch, SourceFinalize, nullptr, nullptr};

}  // namespace

X11Pasteboard::~X11Pasteboard() {
    if (sourceId_) g_source_remove(sourceId_);
    if (initialised_ && window_ && !session_.abandoned()) XDestroyWindow(session_.display(), window_);
}

bool X11Pasteboard::ready() const {
    if (initialised_) return window_ != 0;
    initialised_ = true;
    Display* d = session_.display();
    if (!d) return false;
    int eventBase = 0, errorBase = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(d, &eventBase, &errorBase) || !XFixesQueryVersion(d, &major, &minor)) return false;
    fixesEvent_ = eventBase + XFixesSelectionNotify;
    window_ = XCreateSimpleWindow(d, session_.root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    property_ = session_.atom("FOLVANE_SELECTION");
    XFixesSelectSelectionInput(d, window_, session_.atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    return true;
}

void X11Pasteboard::pump() const {
    if (!ready()) return;
    Display* d = session_.display();
    XSync(d, False);
    waitFor([](const XEvent&) { return false; }, 0, nullptr);
}

void X11Pasteboard::handle(XEvent& event) const {
    const Atom clipboard = session_.atom("CLIPBOARD");
    if (event.type == fixesEvent_) {
        auto* e = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
        if (e->selection == clipboard) ++count_;
    } else if (event.type == SelectionClear) {
        if (event.xselectionclear.window == window_ && event.xselectionclear.selection == clipboard) owned_ = false;
    } else if (event.type == SelectionRequest) {
        serve(event);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        continueTransfers(event);
    }
}

bool X11Pasteboard::waitFor(const std::function<bool(const XEvent&)>& accept, double seconds, XEvent* out) const {
    Display* d = session_.display();
    const double deadline = Now() + seconds;
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (accept(e)) {
                if (out) *out = e;
                return true;
            }
            handle(e);
        }
        const double now = Now();
        transfers_.remove_if([&](const Transfer& t) { return t.done || t.deadline < now; });
        const double left = deadline - now;
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, int(std::min(left, 0.05) * 1000) + 1);
    }
}

std::optional<X11Pasteboard::Converted> X11Pasteboard::readProperty(::Window window, Atom property) const {
    Display* d = session_.display();
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const unsigned long serial = NextRequest(d);
    int status = XGetWindowProperty(d, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n,
                                    &after, &data);
    std::optional<Converted> out;
    if (status == Success && type != None && !X11Session::ErrorSince(serial)) {
        Converted c;
        c.type = type;
        c.format = format;
        if (format == 8) {
            c.data.assign(data, data + n);
        } else if (format == 16) {
            auto* v = reinterpret_cast<unsigned short*>(data);
            for (unsigned long i = 0; i < n; ++i) {
                std::uint16_t x = std::uint16_t(v[i]);
                c.data.insert(c.data.end(), reinterpret_cast<std::uint8_t*>(&x),
                              reinterpret_cast<std::uint8_t*>(&x) + 2);
            }
        } else if (format == 32) {
            auto* v = reinterpret_cast<unsigned long*>(data);
            for (unsigned long i = 0; i < n; ++i) {
                std::uint32_t x = std::uint32_t(v[i]);
                c.data.insert(c.data.end(), reinterpret_cast<std::uint8_t*>(&x),
                              reinterpret_cast<std::uint8_t*>(&x) + 4);
            }
        }
        out = std::move(c);
    }
    if (data) XFree(data);
    return out;
}

std::optional<X11Pasteboard::Converted> X11Pasteboard::convert(Atom selection, Atom target, double seconds) const {
    Display* d = session_.display();
    XDeleteProperty(d, window_, property_);
    XConvertSelection(d, selection, target, property_, window_, CurrentTime);
    XEvent e;
    auto answered = [&](const XEvent& ev) {
        return ev.type == SelectionNotify && ev.xselection.requestor == window_ &&
               ev.xselection.selection == selection && ev.xselection.target == target;
    };
    if (!waitFor(answered, seconds, &e) || e.xselection.property == None) return std::nullopt;
    auto first = readProperty(window_, e.xselection.property);
    if (!first || first->type != session_.atom("INCR")) return first;

    // INCR: the owner sends the data in chunks, each after we deleted the one before; a chunk of
    // length 0 ends it.
    Converted whole;
    auto chunkArrived = [&](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == property_ &&
               ev.xproperty.state == PropertyNewValue;
    };
    for (;;) {
        if (!waitFor(chunkArrived, seconds, nullptr)) return std::nullopt;
        auto chunk = readProperty(window_, property_);
        if (!chunk) continue;  // the notice of a value already taken
        whole.type = chunk->type;
        whole.format = chunk->format;
        if (chunk->data.empty()) return whole;
        whole.data.insert(whole.data.end(), chunk->data.begin(), chunk->data.end());
    }
}

Time X11Pasteboard::serverTime() const {
    Display* d = session_.display();
    const Atom stamp = session_.atom("FOLVANE_TIMESTAMP");
    XChangeProperty(d, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    auto stamped = [&](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == stamp;
    };
    return waitFor(stamped, kConvertSeconds, &e) ? e.xproperty.time : CurrentTime;
}

long X11Pasteboard::changeCount() const {
    pump();
    return count_;
}

bool X11Pasteboard::owns() const {
    pump();
    return owned_;
}

std::vector<PasteboardItem> X11Pasteboard::items() const {
    if (!ready()) return {};
    pump();
    if (owned_) {
        if (served_.empty()) return {};
        PasteboardItem mine;
        for (const Served& s : served_) mine.types.emplace_back(s.name, s.data);
        return {mine};
    }
    Display* d = session_.display();
    const Atom clipboard = session_.atom("CLIPBOARD");
    if (XGetSelectionOwner(d, clipboard) == None) return {};
    PasteboardItem item;
    auto targets = convert(clipboard, session_.atom("TARGETS"), kConvertSeconds);
    if (targets && targets->format == 32) {
        std::vector<Atom> seen;
        for (std::size_t i = 0; i + 4 <= targets->data.size(); i += 4) {
            std::uint32_t a = 0;
            std::memcpy(&a, targets->data.data() + i, 4);
            Atom target = Atom(a);
            if (target == None || std::find(seen.begin(), seen.end(), target) != seen.end()) continue;
            seen.push_back(target);
            const std::string name = session_.atomName(target);
            if (name.empty() || IsMetaTarget(name)) continue;
            if (auto data = convert(clipboard, target, kConvertSeconds)) {
                readAs_[name] = {data->type, data->format};
                item.types.emplace_back(name, std::move(data->data));
            }
        }
    }
    // The item keeps its place even when none of its types could be read.
    return {item};
}

std::optional<std::string> X11Pasteboard::plainText() const {
    if (!ready()) return std::nullopt;
    pump();
    static const char* const kinds[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"};
    if (owned_) {
        for (const char* kind : kinds)
            if (const Served* s = find(session_.atom(kind)))
                return std::strcmp(kind, "STRING") == 0 ? Latin1ToUtf8(s->data)
                                                        : std::string(s->data.begin(), s->data.end());
        return std::nullopt;
    }
    const Atom clipboard = session_.atom("CLIPBOARD");
    if (XGetSelectionOwner(session_.display(), clipboard) == None) return std::nullopt;
    for (const char* kind : kinds) {
        auto data = convert(clipboard, session_.atom(kind), kConvertSeconds);
        if (!data || data->format != 8) continue;
        if (data->type == XA_STRING) return Latin1ToUtf8(data->data);
        return std::string(data->data.begin(), data->data.end());
    }
    return std::nullopt;
}

void X11Pasteboard::own() {
    if (!ready()) return;
    Display* d = session_.display();
    const Atom clipboard = session_.atom("CLIPBOARD");
    ownTime_ = serverTime();
    XSetSelectionOwner(d, clipboard, window_, ownTime_);
    owned_ = XGetSelectionOwner(d, clipboard) == window_;
    if (owned_ && wantMainLoop_ && !sourceId_) {
        auto* source = reinterpret_cast<EventSource*>(g_source_new(&kSourceFuncs, sizeof(EventSource)));
        source->display = d;
        source->drain = new std::function<void()>([this] { waitFor([](const XEvent&) { return false; }, 0, nullptr); });
        source->fd.fd = ConnectionNumber(d);
        source->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
        g_source_add_poll(&source->source, &source->fd);
        sourceId_ = g_source_attach(&source->source, nullptr);
        g_source_unref(&source->source);
    }
}

void X11Pasteboard::attachToMainLoop() { wantMainLoop_ = true; }

void X11Pasteboard::clearContents() {
    transfers_.clear();
    served_.clear();
    own();
}

void X11Pasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    transfers_.clear();
    served_.clear();
    // The X clipboard holds one item: the types of every item, the first of each name.
    for (const PasteboardItem& item : items)
        for (const auto& [name, data] : item.types) {
            if (name.empty() || IsMetaTarget(name)) continue;
            if (std::any_of(served_.begin(), served_.end(), [&](const Served& s) { return s.name == name; })) continue;
            Served s;
            s.name = name;
            s.target = session_.atom(name.c_str());
            s.data = data;
            auto as = readAs_.find(name);
            if (as != readAs_.end()) {
                s.type = as->second.first;
                s.format = as->second.second;
            } else {
                s.type = name == "TEXT" ? session_.atom("UTF8_STRING") : s.target;
            }
            served_.push_back(std::move(s));
        }
    own();
}

const X11Pasteboard::Served* X11Pasteboard::find(Atom target) const {
    for (const Served& s : served_)
        if (s.target == target) return &s;
    return nullptr;
}

namespace {

// Writes the data as the property's items of its format.
void WriteProperty(Display* d, ::Window window, Atom property, Atom type, int format, const std::uint8_t* bytes,
                   std::size_t size) {
    if (format == 32) {
        std::vector<long> items(size / 4);
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::uint32_t x = 0;
            std::memcpy(&x, bytes + i * 4, 4);
            items[i] = long(x);
        }
        XChangeProperty(d, window, property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
    } else if (format == 16) {
        std::vector<short> items(size / 2);
        std::memcpy(items.data(), bytes, items.size() * 2);
        XChangeProperty(d, window, property, type, 16, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
    } else {
        XChangeProperty(d, window, property, type, 8, PropModeReplace, bytes, int(size));
    }
}

}  // namespace

bool X11Pasteboard::serveTarget(::Window requestor, Atom property, Atom target) const {
    Display* d = session_.display();
    if (target == session_.atom("TARGETS")) {
        std::vector<long> atoms{long(session_.atom("TARGETS")), long(session_.atom("TIMESTAMP")),
                                long(session_.atom("MULTIPLE"))};
        for (const Served& s : served_) atoms.push_back(long(s.target));
        XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        return true;
    }
    if (target == session_.atom("TIMESTAMP")) {
        long time = long(ownTime_);
        XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    const Served* s = find(target);
    if (!s) return false;
    if (s->data.size() > kIncrThreshold) {
        XSelectInput(d, requestor, PropertyChangeMask);
        long size = long(s->data.size());
        XChangeProperty(d, requestor, property, session_.atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back({requestor, property, s, 0, false, Now() + kTransferSeconds});
        return true;
    }
    WriteProperty(d, requestor, property, s->type, s->format, s->data.data(), s->data.size());
    return true;
}

void X11Pasteboard::serve(const XEvent& event) const {
    const XSelectionRequestEvent& request = event.xselectionrequest;
    Display* d = session_.display();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property == None ? request.target : request.property;
    const bool ours = owned_ && request.owner == window_ && request.selection == session_.atom("CLIPBOARD") &&
                      (request.time == CurrentTime || request.time >= ownTime_);
    if (ours) {
        if (request.target == session_.atom("MULTIPLE")) {
            // Pairs of (target, property) in the requestor's property; a pair that cannot be
            // served gets None for its property.
            if (request.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long n = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(d, request.requestor, request.property, 0, 65536, False, AnyPropertyType, &type,
                                       &format, &n, &after, &data) == Success &&
                    data && format == 32) {
                    auto* pairs = reinterpret_cast<unsigned long*>(data);
                    std::vector<long> answer(pairs, pairs + n);
                    for (unsigned long i = 0; i + 1 < n; i += 2)
                        if (!serveTarget(request.requestor, Atom(pairs[i + 1]), Atom(pairs[i]))) answer[i + 1] = None;
                    XChangeProperty(d, request.requestor, request.property, type, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(answer.data()), int(answer.size()));
                    reply.xselection.property = request.property;
                }
                if (data) XFree(data);
            }
        } else if (serveTarget(request.requestor, property, request.target)) {
            reply.xselection.property = property;
        }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

void X11Pasteboard::continueTransfers(const XEvent& e) const {
    const XPropertyEvent& event = e.xproperty;
    Display* d = session_.display();
    for (Transfer& t : transfers_) {
        if (t.done || t.requestor != event.window || t.property != event.atom) continue;
        const Served& s = *t.served;
        const std::size_t unit = std::size_t(s.format / 8);
        std::size_t n = std::min(kIncrChunk, s.data.size() - t.offset);
        n -= n % unit;
        WriteProperty(d, t.requestor, t.property, s.type, s.format, s.data.data() + t.offset, n);
        t.offset += n;
        t.deadline = Now() + kTransferSeconds;
        if (n == 0) {
            t.done = true;
            XSelectInput(d, t.requestor, NoEventMask);
        }
        XFlush(d);
        return;
    }
}

X11Pasteboard::Kept X11Pasteboard::keepAfterExit(double seconds) {
    if (!ready()) return Kept::NothingToKeep;
    pump();
    // Not ours, or ours and cleared: nothing of this process's to keep.
    if (!owned_ || served_.empty()) return Kept::NothingToKeep;
    Display* d = session_.display();
    const Atom manager = session_.atom("CLIPBOARD_MANAGER");
    if (XGetSelectionOwner(d, manager) != None) {
        const Atom list = session_.atom("FOLVANE_SAVE_TARGETS");
        const Atom save = session_.atom("SAVE_TARGETS");
        std::vector<long> targets;
        for (const Served& s : served_) targets.push_back(long(s.target));
        XChangeProperty(d, window_, list, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
        XConvertSelection(d, manager, save, list, window_, CurrentTime);
        XEvent e;
        auto saved = [&](const XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.requestor == window_ &&
                   ev.xselection.selection == manager && ev.xselection.target == save;
        };
        const double deadline = Now() + seconds;
        const bool answered = waitFor(saved, seconds, &e);
        // Large types may still be on their way to the manager.
        while (!transfers_.empty() && Now() < deadline) waitFor([](const XEvent&) { return false; }, 0.05, nullptr);
        if (answered && e.xselection.property != None) return Kept::ByClipboardManager;
    }
    serveInBackground();
    return session_.abandoned() ? Kept::ByBackgroundProcess : Kept::Lost;
}

void X11Pasteboard::serveInBackground() {
    Display* d = session_.display();
    XSync(d, False);
    pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid > 0) {
        // The child serves on the connection from now on.
        session_.abandon();
        return;
    }
    ::setsid();
    // Only the display connection goes on: what else the parent held (its bus connections, the
    // channels its web processes end on) closes when the parent ends, not when the clipboard is
    // taken over.
    const unsigned keep = unsigned(ConnectionNumber(d));
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(std::max(keep + 1, 3u), ~0u, 0);
    UniqueFd null(::open("/dev/null", O_RDWR));
    if (null) {
        ::dup2(null.get(), 0);
        ::dup2(null.get(), 1);
        ::dup2(null.get(), 2);
        if (null.get() <= 2) null.release();  // it is one of the standard descriptors now
    }
    while (owned_ || !transfers_.empty()) waitFor([](const XEvent&) { return false; }, 1.0, nullptr);
    ::_exit(0);
}

}  // namespace folvane::platform_linux
