#include "platform/linux/AtspiFocus.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <deque>
#include <mutex>
#include <string>

#include "platform/linux/AtspiWindow.h"
#include "platform/linux/GRef.h"

namespace folvane::platform_linux {

namespace {

constexpr int kBusTimeoutMs = 3000;
constexpr int kWalkLimit = 4000;  // accessibles visited looking for the focus without Collection

bool Initialised() {
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] { ok = atspi_init() >= 0; });
    return ok;
}

bool HasState(AtspiAccessible* node, AtspiStateType state) {
    GRef<AtspiStateSet> states = GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(node));
    return states && atspi_state_set_contains(states.get(), state);
}

// The application on the accessibility bus whose process is pid.
GRef<AtspiAccessible> ApplicationOf(int pid) {
    GRef<AtspiAccessible> desktop = GRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
    if (!desktop) return {};
    gint n = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < n; ++i) {
        GRef<AtspiAccessible> app = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && int(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) return app;
    }
    return {};
}

// The application with the active window, as AT-SPI's states tell (no window manager names one).
GRef<AtspiAccessible> ActiveApplication() {
    GRef<AtspiAccessible> desktop = GRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
    if (!desktop) return {};
    gint n = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < n; ++i) {
        GRef<AtspiAccessible> app = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app) continue;
        gint windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (gint w = 0; w < windows; ++w) {
            GRef<AtspiAccessible> window = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (window && HasState(window.get(), ATSPI_STATE_ACTIVE)) return app;
        }
    }
    return {};
}

// The focused accessible, asked of the application in one call (Collection).
GRef<AtspiAccessible> FocusedByCollection(AtspiAccessible* app, bool& supported) {
    supported = false;
    GRef<AtspiCollection> collection = GRef<AtspiCollection>::adopt(atspi_accessible_get_collection_iface(app));
    if (!collection) return {};
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    GRef<AtspiStateSet> states = GRef<AtspiStateSet>::adopt(atspi_state_set_new(wanted));
    g_array_free(wanted, TRUE);
    GRef<AtspiMatchRule> rule = GRef<AtspiMatchRule>::adopt(
        atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                             ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    supported = true;
    GRef<AtspiAccessible> found;
    if (matches) {
        if (matches->len > 0) found = GRef<AtspiAccessible>::retain(g_array_index(matches, AtspiAccessible*, 0));
        for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
    }
    return found;
}

// The focused accessible found by walking the showing part of the tree, breadth first.
GRef<AtspiAccessible> FocusedByWalking(AtspiAccessible* app) {
    std::deque<GRef<AtspiAccessible>> queue{GRef<AtspiAccessible>::retain(app)};
    for (int visited = 0; !queue.empty() && visited < kWalkLimit; ++visited) {
        GRef<AtspiAccessible> node = std::move(queue.front());
        queue.pop_front();
        if (visited > 0 && HasState(node.get(), ATSPI_STATE_FOCUSED)) return node;
        gint n = atspi_accessible_get_child_count(node.get(), nullptr);
        for (gint i = 0; i < n; ++i) {
            GRef<AtspiAccessible> child = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(node.get(), i, nullptr));
            if (child && HasState(child.get(), ATSPI_STATE_SHOWING)) queue.push_back(std::move(child));
        }
    }
    return {};
}

class FocusedElement final : public AXElement {
public:
    explicit FocusedElement(GRef<AtspiAccessible> node) : node_(std::move(node)) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute != ax::SelectedText) return axerr::AttributeUnsupported;
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(node_.get()));
        if (!text) return axerr::AttributeUnsupported;
        GError* error = nullptr;
        gint n = atspi_text_get_n_selections(text.get(), &error);
        if (error) {
            g_error_free(error);
            return axerr::CannotComplete;
        }
        std::string selected;
        for (gint i = 0; i < n; ++i) {
            AtspiRange* range = atspi_text_get_selection(text.get(), i, nullptr);
            if (!range) continue;
            gchar* part = atspi_text_get_text(text.get(), range->start_offset, range->end_offset, nullptr);
            if (part && *part) {
                if (!selected.empty()) selected += "\n";
                selected += part;
            }
            g_free(part);
            g_free(range);
        }
        value = AXValue::ofString(std::move(selected));
        return axerr::Success;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    GRef<AtspiAccessible> node_;
};

class SystemWideElement final : public AXElement {
public:
    SystemWideElement(std::function<std::optional<int>()> frontmostPid, PrimaryCorner corner)
        : frontmostPid_(std::move(frontmostPid)), corner_(std::move(corner)) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute != ax::FocusedUIElement && attribute != ax::FocusedApplication)
            return axerr::AttributeUnsupported;
        std::optional<int> pid = frontmostPid_();
        if (!Initialised()) return axerr::CannotComplete;
        GRef<AtspiAccessible> app = pid ? ApplicationOf(*pid) : ActiveApplication();
        if (!app) return axerr::NoValue;
        if (attribute == ax::FocusedApplication) {
            value = AXValue::ofElement(AtspiApplicationElement(std::move(app), corner_));
            return axerr::Success;
        }
        bool supported = false;
        GRef<AtspiAccessible> focused = FocusedByCollection(app.get(), supported);
        if (!supported) focused = FocusedByWalking(app.get());
        if (!focused) return axerr::NoValue;
        value = AXValue::ofElement(std::make_shared<FocusedElement>(std::move(focused)));
        return axerr::Success;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    std::function<std::optional<int>()> frontmostPid_;
    PrimaryCorner corner_;
};

}  // namespace

AXRef AtspiSystemWideElement(std::function<std::optional<int>()> frontmostPid, PrimaryCorner corner) {
    return std::make_shared<SystemWideElement>(std::move(frontmostPid), std::move(corner));
}

bool AccessibilityBusAnswers() {
    GErrorHolder error;
    auto session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!session) return false;
    GVariantRef reply = GVariantRef::adopt(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, error.out()));
    if (!reply) return false;
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    if (!address || !*address) return false;
    auto bus = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus) return false;
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return true;
}

}  // namespace folvane::platform_linux
