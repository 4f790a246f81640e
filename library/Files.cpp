#include "library/Files.h"

namespace folvane {}  // namespace folvane
