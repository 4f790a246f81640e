#include "app/AppDelegate.h"

namespace folvane {

AppDelegate::AppDelegate(Platform& platform) : p_(platform) {}

AppDelegate::~AppDelegate() { *alive_ = false; }

}  // namespace folvane
