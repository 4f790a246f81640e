// HTTP on libcurl, for both backends: one worker thread per transfer, completions on that thread.
#pragma once

#include "platform/Platform.h"

namespace folvane {

class CurlHttp final : public Http {
public:
    CurlHttp();
    void start(const HttpRequest& request, std::function<void(HttpResponse)> completion) override;
    // Runs a transfer on the calling thread.
    static HttpResponse perform(const HttpRequest& request);
};

}  // namespace folvane
