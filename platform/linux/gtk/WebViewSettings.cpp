#include "platform/linux/gtk/WebViewSettings.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "base/Paths.h"
#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

namespace {
std::string AskRenderer() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return "";
    // A small window that is never shown carries the context that names the renderer.
    GdkWindowAttr attributes{};
    attributes.width = attributes.height = 1;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.override_redirect = TRUE;
    GdkWindow* window = gdk_window_new(gdk_screen_get_root_window(screen), &attributes, GDK_WA_NOREDIR);
    if (!window) return "";
    std::string renderer;
    GErrorHolder error;
    if (auto context = GRef<GdkGLContext>::adopt(gdk_window_create_gl_context(window, error.out()))) {
        if (gdk_gl_context_realize(context.get(), error.out())) {
            gdk_gl_context_make_current(context.get());
            if (const GLubyte* name = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(name);
            gdk_gl_context_clear_current();
        }
    }
    gdk_window_destroy(window);
    return renderer;
}
}  // namespace

const std::string& DisplayGlRenderer() {
    static const std::string renderer = AskRenderer();
    return renderer;
}

bool IsSoftwareRenderer(const std::string& renderer) {
    std::string name = renderer;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (name.find(software) != std::string::npos) return true;
    return false;
}

bool HasGpuDevice(const std::string& devices) {
    std::error_code ec;
    if (PathExists(devices + "/nvidiactl")) return true;
    for (const auto& entry : std::filesystem::directory_iterator(devices + "/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
    }
    return false;
}

void ChooseRendererBeforeWebKitStarts(const std::string& devices) {
    if (!HasGpuDevice(devices)) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

void QuietMemoryWatchBeforeWebKitStarts() { setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", /*overwrite=*/0); }

void ApplyWebViewSettings(WebKitSettings* settings) {
    static const bool gpu = HasGpuDevice();
    // No GPU, no renderer at all, or one that draws in software: no compositing.
    if (!gpu || DisplayGlRenderer().empty() || IsSoftwareRenderer(DisplayGlRenderer()))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace folvane::platform_linux
