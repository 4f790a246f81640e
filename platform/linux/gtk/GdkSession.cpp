#include "platform/linux/gtk/GdkSession.h"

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
    return SessionFromEnvironment();
}

}  // namespace folvane::platform_linux
