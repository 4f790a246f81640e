// Synthetic keystrokes on X11 through XTest. Being built: until then nothing is sent.
#pragma once

#include "platform/Platform.h"

namespace folvane::platform_linux {

class XTestKeyboard final : public Keyboard {
public:
    void postKeyPress(const std::string&, unsigned) override {}
};

}  // namespace folvane::platform_linux
