// Which kind of desktop session the program runs in. The backend asks before anything that only
// one kind of session has: X11 key grabs, window ids and positions, synthetic keystrokes exist on
// X11 only; a Wayland compositor keeps them to itself.
#pragma once

#include "platform/Platform.h"

namespace folvane::platform_linux {

enum class SessionType { X11, Wayland, NoDisplay };

// The display GDK opened, when GTK runs; else what the environment names (a process without GTK
// prefers Wayland when both are named, as GDK does).
SessionType CurrentSession();

inline bool OnX11() { return CurrentSession() == SessionType::X11; }
// X11 lets a program send keystrokes, find the pointer and other programs' windows; Wayland none.
inline SessionAbilities AbilitiesOf(SessionType type) {
    const bool x11 = type != SessionType::Wayland;
    return SessionAbilities{x11, x11, x11};
}
inline bool OnWayland() { return CurrentSession() == SessionType::Wayland; }

}  // namespace folvane::platform_linux
