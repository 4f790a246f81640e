#include "capture/CaptureMain.h"

namespace folvane {

bool IsCaptureFlag(const std::string& argument) {
    return argument == "--capture-selection" || argument == "--capture-quote";
}

}  // namespace folvane
