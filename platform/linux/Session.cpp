#include "platform/linux/Session.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <string>

namespace folvane::platform_linux {

namespace {
bool named(const char* variable) {
    const char* v = std::getenv(variable);
    return v && *v;
}
}  // namespace

SessionType CurrentSession() {
    if (GdkDisplay* display = gdk_display_get_default()) {
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_DISPLAY(display)) return SessionType::X11;
#endif
#ifdef GDK_WINDOWING_WAYLAND
        if (GDK_IS_WAYLAND_DISPLAY(display)) return SessionType::Wayland;
#endif
        return SessionType::NoDisplay;
    }
    const char* backend = std::getenv("GDK_BACKEND");
    const std::string wanted = backend ? backend : "";
    if (wanted.rfind("x11", 0) == 0) return named("DISPLAY") ? SessionType::X11 : SessionType::NoDisplay;
    if (named("WAYLAND_DISPLAY")) return SessionType::Wayland;
    if (named("DISPLAY")) return SessionType::X11;
    return SessionType::NoDisplay;
}

}  // namespace folvane::platform_linux
