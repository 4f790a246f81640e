// HTTP on libcurl, for both backends: one worker thread per transfer, completions on that thread.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace folvane {

// The progress watchdog of every transfer: one that moves fewer than bytesPerSecond (request and
// answer together) over a window of this many seconds ends with StalledText's error. A slow
// transfer that keeps moving goes on however long it takes. The window is at most the request's
// own timeout.
struct StallWatch {
    long bytesPerSecond = 1024;
    long seconds = 30;
};

class CurlHttp final : public Http {
public:
    CurlHttp();
    void start(const HttpRequest& request, std::function<void(HttpResponse)> completion) override;
    // Runs a transfer on the calling thread.
    static HttpResponse perform(const HttpRequest& request, const StallWatch& watch = {});

    // Read as each transfer starts.
    StallWatch stallWatch;
};

// The error of a transfer the watchdog ended: "The transfer stopped moving: less than %ld bytes a
// second for %ld seconds".
std::string StalledText(const StallWatch& watch);

}  // namespace folvane
