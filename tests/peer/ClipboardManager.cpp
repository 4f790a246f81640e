// folvane-test-clipboard-manager: a clipboard manager for the test desktop, in plain Xlib, as the
// freedesktop clipboard manager convention describes one. It owns CLIPBOARD_MANAGER; an owner of
// CLIPBOARD that is about to exit converts CLIPBOARD_MANAGER to SAVE_TARGETS (with the targets to
// save in the request's property, or none for all), and the manager then reads those targets from
// it (INCR transfers included) and answers. When that owner goes away, the manager takes the
// CLIPBOARD and serves what it saved, until another application takes it.
//
//   folvane-test-clipboard-manager [--report FILE]
//
// The report, one line each: "ready" once it owns CLIPBOARD_MANAGER; "saved N" after a save of N
// targets; "refused" when a save could not be made; "took-over N" when it took the CLIPBOARD with N
// targets; "dropped" when another application's copy replaced what it saved.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

Display* d = nullptr;
Window self = 0;
FILE* report = stdout;
int fixesEvent = 0;

struct Saved {
    Atom target, type;
    int format;
    std::vector<unsigned char> data;  // as the property's items of its format (longs for 32)
    unsigned long items;
};
std::vector<Saved> saved;
Window savedFrom = 0;  // the owner whose contents were saved
bool owning = false;
Time ownTime = CurrentTime;

void Report(const std::string& line) {
    std::fprintf(report, "%s\n", line.c_str());
    std::fflush(report);
}

Atom A(const char* name) { return XInternAtom(d, name, False); }

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void Handle(XEvent& e);

// Waits for an event that `accept` takes, handling the others.
template <class F>
bool WaitFor(F accept, double seconds, XEvent* out) {
    double deadline = Now() + seconds;
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (accept(e)) {
                *out = e;
                return true;
            }
            Handle(e);
        }
        double left = deadline - Now();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(left * 1000) + 1);
    }
}

bool ReadProperty(Window w, Atom property, Saved& out) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n, &after, &data) !=
            Success ||
        type == None) {
        if (data) XFree(data);
        return false;
    }
    std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    out.type = type;
    out.format = format;
    out.items = n;
    out.data.assign(data, data + n * unit);
    XFree(data);
    return true;
}

// Converts CLIPBOARD to the target into our window; INCR transfers are followed.
bool Convert(Atom target, Saved& out) {
    const Atom prop = A("FOLVANE_MANAGER_DATA");
    XDeleteProperty(d, self, prop);
    XConvertSelection(d, A("CLIPBOARD"), target, prop, self, CurrentTime);
    XEvent e;
    if (!WaitFor([&](const XEvent& ev) { return ev.type == SelectionNotify && ev.xselection.target == target; }, 2.0,
                 &e) ||
        e.xselection.property == None)
        return false;
    if (!ReadProperty(self, prop, out)) return false;
    out.target = target;
    if (out.type != A("INCR")) return true;
    Saved whole{target, None, 8, {}, 0};
    for (;;) {
        XEvent pe;
        if (!WaitFor(
                [&](const XEvent& ev) {
                    return ev.type == PropertyNotify && ev.xproperty.window == self && ev.xproperty.atom == prop &&
                           ev.xproperty.state == PropertyNewValue;
                },
                2.0, &pe))
            return false;
        Saved chunk;
        if (!ReadProperty(self, prop, chunk)) continue;
        whole.type = chunk.type;
        whole.format = chunk.format;
        if (chunk.items == 0) {
            out = whole;
            return true;
        }
        whole.data.insert(whole.data.end(), chunk.data.begin(), chunk.data.end());
        whole.items += chunk.items;
    }
}

// The answer to a request that says nothing was converted; a converted one names its property.
XEvent RefusalOf(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    return reply;
}

void Save(const XSelectionRequestEvent& request) {
    XEvent reply = RefusalOf(request);

    std::vector<Atom> targets;
    Saved list;
    if (request.property != None) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, request.requestor, request.property, 0, 4096, False, XA_ATOM, &type, &format, &n,
                               &after, &data) == Success &&
            data && format == 32)
            targets.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
        if (data) XFree(data);
    }
    if (targets.empty() && Convert(A("TARGETS"), list) && list.format == 32)
        targets.assign(reinterpret_cast<Atom*>(list.data.data()),
                       reinterpret_cast<Atom*>(list.data.data()) + list.items);

    std::vector<Saved> fresh;
    for (Atom t : targets) {
        if (t == A("TARGETS") || t == A("TIMESTAMP") || t == A("MULTIPLE") || t == A("SAVE_TARGETS")) continue;
        Saved s;
        if (Convert(t, s)) fresh.push_back(s);
    }
    if (!fresh.empty()) {
        saved = fresh;
        savedFrom = XGetSelectionOwner(d, A("CLIPBOARD"));
        reply.xselection.property = request.property == None ? request.target : request.property;
        Report("saved " + std::to_string(saved.size()));
    } else {
        Report("refused");
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

void Serve(const XSelectionRequestEvent& request) {
    XEvent reply = RefusalOf(request);
    Atom property = request.property == None ? request.target : request.property;
    if (request.selection == A("CLIPBOARD_MANAGER") && request.target == A("TARGETS")) {
        Atom targets[] = {A("TARGETS"), A("SAVE_TARGETS"), A("TIMESTAMP")};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(targets), 3);
        reply.xselection.property = property;
    } else if (request.selection == A("CLIPBOARD") && owning) {
        if (request.target == A("TARGETS")) {
            std::vector<Atom> targets{A("TARGETS"), A("TIMESTAMP")};
            for (const Saved& s : saved) targets.push_back(s.target);
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets.data()), int(targets.size()));
            reply.xselection.property = property;
        } else if (request.target == A("TIMESTAMP")) {
            long t = long(ownTime);
            XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
            reply.xselection.property = property;
        } else {
            for (const Saved& s : saved)
                if (s.target == request.target) {
                    XChangeProperty(d, request.requestor, property, s.type, s.format, PropModeReplace, s.data.data(),
                                    int(s.items));
                    reply.xselection.property = property;
                }
        }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

Time ServerTime() {
    XChangeProperty(d, self, A("FOLVANE_MANAGER_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    if (WaitFor(
            [](const XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.atom == A("FOLVANE_MANAGER_TIME");
            },
            2.0, &e))
        return e.xproperty.time;
    return CurrentTime;
}

void Handle(XEvent& e) {
    if (e.type == SelectionRequest) {
        if (e.xselectionrequest.selection == A("CLIPBOARD_MANAGER") && e.xselectionrequest.target == A("SAVE_TARGETS"))
            Save(e.xselectionrequest);
        else Serve(e.xselectionrequest);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == A("CLIPBOARD")) {
        owning = false;
    } else if (e.type == fixesEvent) {
        auto* f = reinterpret_cast<XFixesSelectionNotifyEvent*>(&e);
        if (f->selection != A("CLIPBOARD")) return;
        if (f->subtype == XFixesSetSelectionOwnerNotify) {
            if (f->owner != self && f->owner != savedFrom && !saved.empty()) {
                saved.clear();
                savedFrom = 0;
                Report("dropped");
            }
        } else if (!saved.empty() && XGetSelectionOwner(d, A("CLIPBOARD")) == None) {
            // The owner whose contents were saved went away: the clipboard is ours to serve.
            ownTime = ServerTime();
            XSetSelectionOwner(d, A("CLIPBOARD"), self, ownTime);
            owning = XGetSelectionOwner(d, A("CLIPBOARD")) == self;
            if (owning) Report("took-over " + std::to_string(saved.size()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--report") == 0 && !(report = std::fopen(argv[++i], "a"))) return 1;
    d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSetErrorHandler(IgnoreErrors);
    int errorBase = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(d, &fixesEvent, &errorBase) || !XFixesQueryVersion(d, &major, &minor)) return 1;
    fixesEvent += XFixesSelectionNotify;
    self = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, self, PropertyChangeMask);
    XFixesSelectSelectionInput(d, self, A("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    Time t = ServerTime();
    XSetSelectionOwner(d, A("CLIPBOARD_MANAGER"), self, t);
    if (XGetSelectionOwner(d, A("CLIPBOARD_MANAGER")) != self) return 1;
    Report("ready");
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        Handle(e);
    }
}
