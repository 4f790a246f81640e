// Each case must fail to compile: a log conversion that does not fit its argument, or a count of
// arguments that does not match the format. CTest builds this once per case and expects failure;
// the case OK must compile, so the check itself is known to work.
#include <string>

#include "base/Log.h"

void cases() {
#if defined(CASE_OK)
    folvane::SparLog("claude: turn %@ exited %d after %.3f s", std::string("t1"), 0, 1.5);
#elif defined(CASE_INT_FOR_STRING)
    folvane::SparLog("message: %@", 42);
#elif defined(CASE_STRING_FOR_INT)
    folvane::SparLog("claude: exited %d", "zero");
#elif defined(CASE_DOUBLE_FOR_INT)
    folvane::SparLog("size %lld", 1.5);
#elif defined(CASE_INT_FOR_DOUBLE)
    folvane::SparLog("mtime %.0f", 3);
#elif defined(CASE_TOO_FEW)
    folvane::SparLog("%@ and %@", "one");
#elif defined(CASE_TOO_MANY)
    folvane::SparLog("just %@", "one", "two");
#elif defined(CASE_UNKNOWN)
    folvane::SparLog("hex %x", 3);
#endif
}
