// The kind of session of a process that runs GTK: the display GDK opened.
#pragma once

#include "platform/linux/session/Session.h"

namespace folvane::platform_linux {

// The display GDK opened, when GTK runs; else SessionFromEnvironment().
SessionType CurrentSession();

inline bool OnX11() { return CurrentSession() == SessionType::X11; }
inline bool OnWayland() { return CurrentSession() == SessionType::Wayland; }

}  // namespace folvane::platform_linux
