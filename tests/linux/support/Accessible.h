// Reading another process's windows through the accessibility bus (AT-SPI), as a screen reader
// would: the text of every accessible of an application, and where one of them is on the screen.
#pragma once

#include <atspi/atspi.h>

#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace folvane::desktop_test {

struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};

namespace detail {

// Each accessible once: the client library's cache of a node's children may name a child twice
// (a child it fetched, then the event that told it was added), and a walk would read it twice.
inline void walk(AtspiAccessible* node, int depth, const std::function<bool(AtspiAccessible*)>& visit,
                 std::set<AtspiAccessible*>& seen) {
    if (!node || depth > 64 || !seen.insert(node).second) return;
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
            walk(child, depth + 1, visit, seen);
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
        std::set<AtspiAccessible*> seen;
        if (int(atspi_accessible_get_process_id(app, nullptr)) == pid) walk(app, 0, visit, seen);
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

// What FocusedSelection answers while no accessible of the process with a text has the focus.
inline const std::string kNoFocusedText = "(no focused text)";

// The focused accessible of a process and its selected text, as a screen reader reads them.
inline std::string FocusedSelection(int pid) {
    std::string selected = kNoFocusedText;
    detail::forEachOf(pid, [&](AtspiAccessible* node) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        if (states) g_object_unref(states);
        if (!focused) return true;
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            selected.clear();
            for (gint i = 0, n = atspi_text_get_n_selections(text, nullptr); i < n; ++i) {
                AtspiRange* r = atspi_text_get_selection(text, i, nullptr);
                gchar* s = atspi_text_get_text(text, r->start_offset, r->end_offset, nullptr);
                selected += s ? s : "";
                g_free(s);
                g_free(r);
            }
            g_object_unref(text);
        }
        return false;
    });
    return selected;
}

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

// One accessible of a program's windows, as a screen reader reads it.
struct AccessibleNode {
    std::string role, name, text;
};

// Every accessible of the process, in document order.
inline std::vector<AccessibleNode> AccessibleNodes(int pid) {
    std::vector<AccessibleNode> nodes;
    detail::forEachOf(pid, [&](AtspiAccessible* node) {
        gchar* role = atspi_accessible_get_role_name(node, nullptr);
        nodes.push_back({role ? role : "", detail::nameOf(node), detail::textOf(node)});
        g_free(role);
        return true;
    });
    return nodes;
}

// How many accessibles of a role have a text that contains the words.
inline std::size_t CountAccessibles(int pid, const std::string& role, const std::string& words) {
    std::size_t n = 0;
    for (const auto& node : AccessibleNodes(pid)) n += node.role == role && node.text.find(words) != std::string::npos;
    return n;
}

namespace detail {
// Whether the node's text holds the words and none of its children's does: the innermost node that
// shows them. A group's text may take in its children's texts, the words of every row of a list
// among them, or give one embedded-object character for each child, as WebKit happens to build it.
inline bool showsInnermost(AtspiAccessible* node, const std::string& words) {
    if (textOf(node).find(words) == std::string::npos) return false;
    gint n = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        bool inChild = textOf(child).find(words) != std::string::npos;
        g_object_unref(child);
        if (inChild) return false;
    }
    return true;
}

// The first accessible of a role and name that comes, in document order, after the innermost one
// whose text contains `after` ("": any); referenced, or null.
inline AtspiAccessible* findAfter(int pid, const std::string& role, const std::string& name, const std::string& after) {
    AtspiAccessible* found = nullptr;
    bool passed = after.empty();
    forEachOf(pid, [&](AtspiAccessible* node) {
        if (found) return false;
        if (!passed) {
            passed = showsInnermost(node, after);
            return true;
        }
        gchar* r = atspi_accessible_get_role_name(node, nullptr);
        if (r && role == r && nameOf(node) == name) found = static_cast<AtspiAccessible*>(g_object_ref(node));
        g_free(r);
        return !found;
    });
    return found;
}
}  // namespace detail

// How many lines of the process's accessibles read exactly this text, each line counted where it
// is shown: once for each accessible, in the innermost one that holds it, never again in a group
// whose text takes in that child's text.
inline std::size_t CountShownLines(int pid, const std::string& text) {
    std::size_t n = 0;
    detail::forEachOf(pid, [&](AtspiAccessible* node) {
        if (!detail::showsInnermost(node, text)) return true;
        std::istringstream lines(detail::textOf(node));
        for (std::string line; std::getline(lines, line);) n += line == text;
        return true;
    });
    return n;
}

// Presses the page's button named `name`, the first after the text `after` ("": the first one), as
// a screen reader's user would; whether there was one to press.
inline bool PressButton(int pid, const std::string& name, const std::string& after = "") {
    AtspiAccessible* button = detail::findAfter(pid, "push button", name, after);
    if (!button) return false;
    bool pressed = false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(button)) {
        pressed = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
    }
    g_object_unref(button);
    return pressed;
}

// Gives the keyboard focus to the first accessible of a role and name ("entry", "Arguments").
inline bool FocusAccessible(int pid, const std::string& role, const std::string& name) {
    AtspiAccessible* field = detail::findAfter(pid, role, name, "");
    if (!field) return false;
    bool focused = false;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(field)) {
        focused = atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
    }
    g_object_unref(field);
    return focused;
}

}  // namespace folvane::desktop_test
