// Opening a file that the program reads on its own (a paper, a sidecar, a hand-off file, the
// settings): only a regular file is read, never one through a link at the path, and nothing
// waits, so a FIFO or a device put in the file's place is refused at once instead of holding the
// caller in open() or read().
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <limits>
#include <string>

#include "base/UniqueFd.h"

namespace folvane {

// A file opened for reading (closed with the object), or what stood at the path instead.
class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Whether the path held a regular file and it is open.
    explicit operator bool() const { return fd_.valid(); }
    // The open descriptor (without O_NONBLOCK), -1 when nothing was opened.
    int fd() const { return fd_.get(); }
    // The open file's attributes.
    const struct stat& status() const { return status_; }
    // What stands at the path when it is not a regular file: "a link", "a FIFO", "a folder",
    // "a socket", "a device"; "" when it is one, or when nothing (or nothing readable) is there.
    const std::string& notRegular() const { return notRegular_; }

private:
    UniqueFd fd_;
    struct stat status_ {};
    std::string notRegular_;
};

// The whole content of a regular file at path, to at most limit bytes.
struct RegularFileContent {
    bool read = false;      // a regular file was read whole
    bool tooLarge = false;  // a regular file larger than the limit: nothing of it was kept
    std::string bytes;
    struct stat status {};   // the file's attributes when it was opened
    std::string notRegular;  // as RegularFile::notRegular
};
RegularFileContent ReadRegularFile(const std::string& path,
                                   std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace folvane
