// Reading another process's windows through the accessibility bus (AT-SPI), as a screen reader
// would: the text of every accessible of an application, and where one of them is on the screen.
#pragma once

#include <atspi/atspi.h>

#include <functional>
#include <optional>
#include <string>

namespace folvane::desktop_test {

struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};

namespace detail {

inline void walk(AtspiAccessible* node, int depth, const std::function<bool(AtspiAccessible*)>& visit) {
    if (!node || depth > 64) return;
    if (!visit(node)) return;
    GError* error = nullptr;
    gint n = atspi_accessible_get_child_count(node, &error);
    if (error) {
        g_error_free(error);
        return;
    }
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (child) {
            walk(child, depth + 1, visit);
            g_object_unref(child);
        }
    }
}

// Visits the accessibles of the applications of the process; stops where visit answers false.
inline void forEachOf(int pid, const std::function<bool(AtspiAccessible*)>& visit) {
    static const int initialised = atspi_init();
    (void)initialised;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return;
    gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (int(atspi_accessible_get_process_id(app, nullptr)) == pid) walk(app, 0, visit);
        g_object_unref(app);
    }
    g_object_unref(desktop);
}

inline std::string nameOf(AtspiAccessible* node) {
    gchar* name = atspi_accessible_get_name(node, nullptr);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

inline std::string textOf(AtspiAccessible* node) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (!text) return "";
    gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
    std::string out = content ? content : "";
    g_free(content);
    g_object_unref(text);
    return out;
}

}  // namespace detail

// The names and texts of every accessible of the process, one per line.
inline std::string AccessibleText(int pid) {
    std::string all;
    detail::forEachOf(pid, [&](AtspiAccessible* node) {
        all += detail::nameOf(node) + "\n" + detail::textOf(node) + "\n";
        return true;
    });
    return all;
}

// The name of the process's first accessible of a role ("document web").
inline std::string AccessibleNameOfRole(int pid, const std::string& role) {
    std::string found;
    detail::forEachOf(pid, [&](AtspiAccessible* node) {
        if (!found.empty()) return false;
        gchar* r = atspi_accessible_get_role_name(node, nullptr);
        if (r && role == r) found = detail::nameOf(node);
        g_free(r);
        return found.empty();
    });
    return found;
}

}  // namespace folvane::desktop_test
