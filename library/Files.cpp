#include "library/Files.h"

#include <sys/stat.h>

namespace folvane {

bool PathExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace folvane
