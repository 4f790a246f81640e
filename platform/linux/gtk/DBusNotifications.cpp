#include "platform/linux/gtk/DBusNotifications.h"

#include "platform/linux/session/DBusLink.h"

namespace folvane::platform_linux {

namespace {

using Handler = Notifications::Handler;

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer data) {
    std::optional<std::string> object;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(parameters) > 0) {
        GVariantRef first = GVariantRef::adopt(g_variant_get_child_value(parameters, 0));
        if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING))
            object = g_variant_get_string(first.get(), nullptr);
    }
    (*static_cast<Handler*>(data))(object);
}

void freeHandler(gpointer data) { delete static_cast<Handler*>(data); }

}  // namespace

DBusNotifications::~DBusNotifications() {
    if (bus_)
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
}

GDBusConnection* DBusNotifications::bus() {
    if (!triedBus_) {
        triedBus_ = true;
        GErrorHolder error;
        bus_ = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    }
    return bus_.get();
}

void DBusNotifications::observe(const std::string& name, Handler handler) {
    std::string interface, member;
    GDBusConnection* connection = bus();
    if (!connection || !SplitSignalName(name, interface, member)) return;
    guint id = g_dbus_connection_signal_subscribe(connection, nullptr, interface.c_str(), member.c_str(), nullptr,
                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                                  new Handler(std::move(handler)), freeHandler);
    subscriptions_.push_back(id);
}

void DBusNotifications::post(const std::string& name, const std::optional<std::string>& object) {
    std::string interface, member;
    GDBusConnection* connection = bus();
    if (!connection || !SplitSignalName(name, interface, member)) return;
    GVariant* parameters = nullptr;
    if (object) {
        GStr valid(g_utf8_make_valid(object->c_str(), gssize(object->size())));
        parameters = g_variant_new("(s)", valid.get());
    }
    GErrorHolder error;
    if (g_dbus_connection_emit_signal(connection, nullptr, "/", interface.c_str(), member.c_str(), parameters,
                                      error.out()))
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

}  // namespace folvane::platform_linux
