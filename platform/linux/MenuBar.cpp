#include "platform/linux/MenuBar.h"

#include "platform/linux/LinuxWindow.h"
#include "platform/linux/WindowRegistry.h"

namespace folvane::platform_linux {

MenuBar::MenuBar(WindowRegistry& registry, std::function<void(const std::string&)> perform)
    : registry_(registry), perform_(std::move(perform)) {}

std::string MenuBar::Accelerator(const std::string& key, unsigned modifiers) {
    if (key.empty()) return "";
    if (modifiers == 0) modifiers = unsigned(Modifier::Command);
    std::string accel;
    if (modifiers & unsigned(Modifier::Shift)) accel += "<Shift>";
    if (modifiers & unsigned(Modifier::Control)) accel += "<Control>";
    if (modifiers & unsigned(Modifier::Option)) accel += "<Alt>";
    if (modifiers & unsigned(Modifier::Command)) accel += "<Primary>";
    return accel + key;
}

std::string MenuBar::DetailedAction(const std::string& action) {
    GVariantRef target = GVariantRef::adopt(g_variant_ref_sink(g_variant_new_string(action.c_str())));
    GStr detailed(g_action_print_detailed_name("app.menu", target.get()));
    return detailed.str();
}

void MenuBar::install(GtkApplication* app, const std::vector<Menu>& menus) {
    app_ = app;
    GActionMap* map = G_ACTION_MAP(app);
    if (!g_action_map_lookup_action(map, "menu")) {
        GSimpleAction* menu = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
        g_signal_connect(menu, "activate", G_CALLBACK(onMenu), this);
        g_action_map_add_action(map, G_ACTION(menu));
        g_object_unref(menu);
        GSimpleAction* show = g_simple_action_new("show-window", G_VARIANT_TYPE_INT32);
        g_signal_connect(show, "activate", G_CALLBACK(onShowWindow), this);
        g_action_map_add_action(map, G_ACTION(show));
        g_object_unref(show);
    }

    auto bar = GRef<GMenu>::adopt(g_menu_new());
    for (const Menu& menu : menus) {
        auto submenu = GRef<GMenu>::adopt(g_menu_new());
        auto section = GRef<GMenu>::adopt(g_menu_new());
        auto closeSection = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
                g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
            section = GRef<GMenu>::adopt(g_menu_new());
        };
        for (const MenuItem& item : menu.items) {
            if (item.separator) {
                closeSection();
                continue;
            }
            const std::string detailed = DetailedAction(item.action);
            g_menu_append(section.get(), item.title.c_str(), detailed.c_str());
            const std::string accel = Accelerator(item.key, item.modifiers);
            if (!accel.empty()) {
                const gchar* accels[] = {accel.c_str(), nullptr};
                gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
            }
        }
        closeSection();
        if (menu.windowsMenu) {
            windowList_ = GRef<GMenu>::adopt(g_menu_new());
            g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(windowList_.get()));
        }
        // The application menu has no title on macOS; here it is the program's name.
        const std::string title = menu.title.empty() ? std::string(g_get_application_name() ? g_get_application_name() : "")
                                                     : menu.title;
        g_menu_append_submenu(bar.get(), title.c_str(), G_MENU_MODEL(submenu.get()));
    }
    gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
    listed_.clear();
    refreshWindowList();
}

void MenuBar::refreshWindowList() {
    if (!windowList_) return;
    std::vector<std::pair<std::string, int>> now;
    for (LinuxWindow* w : registry_.windows())
        if (gtk_widget_get_visible(GTK_WIDGET(w->gtkWindow()))) now.emplace_back(w->spec().title, w->serial());
    if (now == listed_) return;
    listed_ = now;
    g_menu_remove_all(windowList_.get());
    for (const auto& [title, number] : listed_) {
        GMenuItem* item = g_menu_item_new(title.c_str(), nullptr);
        g_menu_item_set_action_and_target_value(item, "app.show-window", g_variant_new_int32(number));
        g_menu_append_item(windowList_.get(), item);
        g_object_unref(item);
    }
}

void MenuBar::onMenu(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<MenuBar*>(data);
    if (parameter && self->perform_) self->perform_(g_variant_get_string(parameter, nullptr));
}

void MenuBar::onShowWindow(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<MenuBar*>(data);
    const int number = parameter ? g_variant_get_int32(parameter) : 0;
    for (LinuxWindow* w : self->registry_.windows())
        if (w->serial() == number) w->present();
}

}  // namespace folvane::platform_linux
