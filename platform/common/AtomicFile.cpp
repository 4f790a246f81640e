#include "platform/common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/UniqueFd.h"

namespace folvane {

namespace {

std::string temporaryNameFor(const std::string& path, const std::string& prefix) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random{std::random_device{}()};
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string name = folder + "/" + (prefix.empty() ? "." + path.substr(slash + 1) + ".tmp-" : prefix);
    for (int i = 0; i < 6; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    return name;
}

// 0, or the errno of the write that failed (a write that takes nothing: no space).
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

}  // namespace

std::error_code WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicWrite& how) {
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = temporaryNameFor(path, how.temporaryPrefix);
        fd.reset(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, how.mode ? mode_t(*how.mode) : mode_t(0666)));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return {errno, std::generic_category()};
    int failure = how.mode && ::fchmod(fd.get(), mode_t(*how.mode)) != 0 ? errno : 0;
    if (!failure) failure = writeAll(fd.get(), bytes);
    if (!failure && how.sync && ::fsync(fd.get()) != 0) failure = errno;
    if (fd.close() != 0 && !failure) failure = errno;
    if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) ::unlink(temp.c_str());
    return {failure, std::generic_category()};
}

}  // namespace folvane
