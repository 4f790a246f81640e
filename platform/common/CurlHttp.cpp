#include "platform/common/CurlHttp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/UniqueFd.h"

namespace folvane {
namespace {

// A download's written bytes are handed to the disk in steps of this size while it runs, so
// that the sync before it is put in place has little left to do.
constexpr off_t kWriteBehind = off_t(8) << 20;

struct Sink {
    std::string* body = nullptr;
    std::size_t limit = 0;
    bool cut = false;  // the body went past the limit: the transfer was ended there
    UniqueFd fd;
    bool failed = false;
    off_t written = 0, flushed = 0;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->fd) {
        size_t done = 0;
        while (done < n) {
            ssize_t w = ::write(sink->fd.get(), data + done, n - done);
            if (w <= 0) {
                sink->failed = true;
                return 0;
            }
            done += size_t(w);
        }
        sink->written += off_t(n);
        if (sink->written - sink->flushed >= kWriteBehind) {
            ::sync_file_range(sink->fd.get(), sink->flushed, sink->written - sink->flushed, SYNC_FILE_RANGE_WRITE);
            sink->flushed = sink->written;
        }
    } else if (sink->body) {
        if (n > sink->limit - sink->body->size()) {
            sink->body->append(data, sink->limit - sink->body->size());
            sink->cut = true;
            return 0;  // nothing more of it is read
        }
        sink->body->append(data, n);
    }
    return n;
}

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    const int fd = static_cast<const UniqueFd*>(user)->get();
    ssize_t n = ::read(fd, buffer, size * count);
    if (n < 0) return CURL_READFUNC_ABORT;
    return size_t(n);
}

}  // namespace

CurlHttp::CurlHttp() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string StalledText(const StallWatch& watch) {
    return "The transfer stopped moving: less than " + std::to_string(watch.bytesPerSecond) + " bytes a second for " +
           std::to_string(watch.seconds) + " seconds";
}

void CurlHttp::start(const HttpRequest& request, std::function<void(HttpResponse)> completion) {
    std::thread([request, watch = stallWatch, completion = std::move(completion)] {
        completion(perform(request, watch));
    }).detach();
}

HttpResponse CurlHttp::perform(const HttpRequest& request, const StallWatch& stallWatch) {
    HttpResponse response;
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "The network is not available.";
        return response;
    }
    char errorText[CURL_ERROR_SIZE] = {0};
    Sink sink;
    sink.body = &response.body;
    sink.limit = request.bodyLimit;
    UniqueFd upload;
    std::string tempPath;
    curl_slist* headers = nullptr;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Addresses come from pages and servers: only the web's own schemes, never local files.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Larger reads from the socket: fewer calls per megabyte of a large download.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    StallWatch watch = stallWatch;
    watch.seconds = std::max(1L, std::min(watch.seconds, long(std::ceil(request.timeout))));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.timeout * 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, watch.bytesPerSecond));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, watch.seconds);
    if (request.totalTimeout > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.totalTimeout * 1000));
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip before a body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    bool ready = true;
    if (!request.bodyFile.empty()) {
        upload.reset(::open(request.bodyFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (!upload) {
            response.error = "The file to send could not be read.";
            ready = false;
        } else {
            off_t size = ::lseek(upload.get(), 0, SEEK_END);
            ::lseek(upload.get(), 0, SEEK_SET);
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        }
    }
    if (request.method != "GET" && !(request.method == "PUT" && !request.bodyFile.empty()))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (ready && !request.downloadDir.empty()) {
        std::string pattern = request.downloadDir + "/.download-XXXXXX";
        sink.fd.reset(::mkstemp(pattern.data()));
        if (!sink.fd) {
            response.error = "The download could not be saved.";
            ready = false;
        } else {
            tempPath = pattern;
        }
    }

    if (ready) {
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        response.bodyCut = sink.cut;
        if (rc == CURLE_WRITE_ERROR && sink.cut) {
            // Ended on purpose: the answer's head and the first part of its body are what was asked for.
        } else if (rc != CURLE_OK) {
            response.error = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
            if (rc == CURLE_WRITE_ERROR && sink.failed) response.error = "The download could not be saved.";
            // libcurl's own words for its low-speed limit.
            if (rc == CURLE_OPERATION_TIMEDOUT && std::string_view(errorText).starts_with("Operation too slow"))
                response.error = StalledText(watch);
        }
    }
    if (sink.fd) {
        if (sink.fd.close() != 0 && !response.error) response.error = "The download could not be saved.";
        if (response.error) ::unlink(tempPath.c_str());
        else response.file = tempPath;
    }
    upload.reset();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

}  // namespace folvane
