#include "platform/common/ReadAll.h"

#include <unistd.h>

#include <cerrno>

namespace folvane {

bool ReadAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        out.append(buffer, std::size_t(n));
    }
}

}  // namespace folvane
