// X errors the backend expects (a window that went away between two calls, a key combination
// another client holds): on a trapped connection they are noted instead of ending the process.
// Errors on other connections go on to the handler that was there before (the toolkit's, in the
// resident program). The one X error handler of the program.
#pragma once

#include "platform/linux/session/X11Properties.h"

namespace folvane::platform_linux {

// While one lives, errors on its connection are noted; failed() tells whether a request sent since
// it was made failed.
class XErrorTrap {
public:
    // Waits for the answers to what was sent before, so their errors go where they went before.
    explicit XErrorTrap(XDisplay* display);
    // Waits for the answers to what was sent in the trap.
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server's answers, then whether one of them since the trap was made is an error.
    bool failed();

    // A connection whose errors are noted for as long as it is open (no trap needed), until
    // Forget before it is closed.
    static void TrapAlways(XDisplay* display);
    static void Forget(XDisplay* display);
    // Whether a request with this serial or a later one failed on the connection (answers already
    // received only).
    static bool ErrorSince(XDisplay* display, unsigned long serial);

private:
    XDisplay* display_;
    unsigned long start_;
};

}  // namespace folvane::platform_linux
