#include "platform/common/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace folvane {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

}  // namespace

RegularFile::RegularFile(const std::string& path) {
    // A look first, so that a device is not even opened (opening one can act on it); the open
    // neither follows a link nor waits for a FIFO's writer, and the open file is checked again,
    // since the path may have changed in between.
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) return;
    if (!S_ISREG(seen.st_mode)) {
        notRegular_ = kindOf(seen.st_mode);
        return;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) notRegular_ = "a link";
        return;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        if (opened.st_mode != 0) notRegular_ = kindOf(opened.st_mode);
        return;
    }
    status_ = opened;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    fd_ = std::move(fd);
}

RegularFile::~RegularFile() = default;

RegularFileContent ReadRegularFile(const std::string& path, std::size_t limit) {
    RegularFileContent content;
    RegularFile file(path);
    content.notRegular = file.notRegular();
    if (!file) return content;
    content.status = file.status();
    if (std::size_t(file.status().st_size) > limit) {
        content.tooLarge = true;
        return content;
    }
    // A file that grew since its attributes were read is still read only to the limit.
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return content;
        if (bytes.size() + std::size_t(n) > limit) {
            content.tooLarge = true;
            return content;
        }
        bytes.append(buffer, std::size_t(n));
    }
    content.read = true;
    content.bytes = std::move(bytes);
    return content;
}

}  // namespace folvane
