// Which kind of desktop session the program runs in. The backend asks before anything that only
// one kind of session has: X11 key grabs, window ids and positions, synthetic keystrokes exist on
// X11 only; a Wayland compositor keeps them to itself.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/Platform.h"

namespace folvane::platform_linux {

enum class SessionType { X11, Wayland, NoDisplay };

// What the environment names, as GDK would choose (Wayland when both are named, unless
// GDK_BACKEND asks for X11). For processes without GTK (the capture processes).
inline SessionType SessionFromEnvironment() {
    auto named = [](const char* variable) {
        const char* v = std::getenv(variable);
        return v && *v;
    };
    const char* backend = std::getenv("GDK_BACKEND");
    const std::string wanted = backend ? backend : "";
    if (wanted.rfind("x11", 0) == 0) return named("DISPLAY") ? SessionType::X11 : SessionType::NoDisplay;
    if (named("WAYLAND_DISPLAY")) return SessionType::Wayland;
    if (named("DISPLAY")) return SessionType::X11;
    return SessionType::NoDisplay;
}

// X11 lets a program send keystrokes, find the pointer and other programs' windows, and know where
// its own are; Wayland none of these.
inline SessionAbilities AbilitiesOf(SessionType type) {
    const bool x11 = type != SessionType::Wayland;
    return SessionAbilities{x11, x11, x11, x11};
}

}  // namespace folvane::platform_linux
