#include "platform/linux/StatusIcon.h"

#include <libayatana-appindicator/app-indicator.h>

#include <memory>

namespace folvane::platform_linux {

struct StatusIcon::Indicator {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(const std::string&)> perform;
};

StatusIcon::StatusIcon(std::string id, std::string iconName, std::string title,
                       std::function<void(const std::string&)> perform)
    : indicator_(new Indicator) {
    indicator_->perform = std::move(perform);
    indicator_->indicator =
        app_indicator_new(id.c_str(), iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_->indicator, title.c_str());
    app_indicator_set_status(indicator_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

StatusIcon::~StatusIcon() {
    if (indicator_->indicator) g_object_unref(indicator_->indicator);
    delete indicator_;
}

void StatusIcon::setItems(const std::vector<MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& item : items) {
        GtkWidget* entry = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.title.c_str());
        if (!item.separator) {
            // The action travels with the entry; the indicator outlives its menus.
            g_object_set_data_full(G_OBJECT(entry), "folvane-action", g_strdup(item.action.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* picked, gpointer data) {
                                 auto* self = static_cast<Indicator*>(data);
                                 const char* action = static_cast<const char*>(g_object_get_data(G_OBJECT(picked), "folvane-action"));
                                 if (action && self->perform) self->perform(action);
                             }),
                             indicator_);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_->indicator, GTK_MENU(menu));
    indicator_->menu = menu;
}

}  // namespace folvane::platform_linux
