#include "platform/linux/gtk/StatusIcon.h"

#include <libayatana-appindicator/app-indicator.h>

#include <memory>

#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

namespace {
// The name of the desktop's host of status icons on the session bus.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
}  // namespace

// The indicator exists only while the desktop has a host for status icons: without one the
// indicator library would fall back to an old-style tray icon, which a Wayland session cannot
// show at all.
struct StatusIcon::Indicator {
    std::string id, iconName, title;
    std::vector<MenuItem> items;
    std::function<void(const std::string&)> perform;
    GRef<AppIndicator> indicator{};
    guint watch = 0;

    void show() {
        if (indicator) return;
        indicator = GRef<AppIndicator>::adopt(
            app_indicator_new(id.c_str(), iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
        app_indicator_set_title(indicator.get(), title.c_str());
        app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
        setMenu();
    }
    void hide() { indicator.reset(); }
    void setMenu() {
        if (!indicator || items.empty()) return;
        GtkWidget* menu = gtk_menu_new();
        for (const MenuItem& item : items) {
            GtkWidget* entry =
                item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.title.c_str());
            if (!item.separator) {
                // The action travels with the entry; the indicator outlives its menus.
                g_object_set_data_full(G_OBJECT(entry), "folvane-action", g_strdup(item.action.c_str()), g_free);
                g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* picked, gpointer data) {
                                     auto* self = static_cast<Indicator*>(data);
                                     const char* action = static_cast<const char*>(
                                         g_object_get_data(G_OBJECT(picked), "folvane-action"));
                                     if (action && self->perform) self->perform(action);
                                 }),
                                 this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator.get(), GTK_MENU(menu));
    }
};

StatusIcon::StatusIcon(std::string id, std::string iconName, std::string title,
                       std::function<void(const std::string&)> perform)
    : indicator_(new Indicator{std::move(id), std::move(iconName), std::move(title), {}, std::move(perform)}) {
    indicator_->watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Indicator*>(data)->show(); },
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Indicator*>(data)->hide(); }, indicator_,
        nullptr);
}

StatusIcon::~StatusIcon() {
    g_bus_unwatch_name(indicator_->watch);
    indicator_->hide();
    delete indicator_;
}

void StatusIcon::setItems(const std::vector<MenuItem>& items) {
    indicator_->items = items;
    indicator_->setMenu();
}

}  // namespace folvane::platform_linux
