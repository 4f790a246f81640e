#include "platform/linux/gtk/MenuBar.h"

#include <cstring>
#include <vector>

#include "platform/linux/gtk/LinuxWindow.h"
#include "platform/linux/gtk/WindowRegistry.h"

namespace folvane::platform_linux {

MenuBar::MenuBar(WindowRegistry& registry, std::function<void(const std::string&)> perform)
    : registry_(registry), perform_(std::move(perform)) {}

MenuBar::~MenuBar() {
    if (refreshSource_) g_source_remove(refreshSource_);
}

void MenuBar::refreshWindowListSoon() {
    if (refreshSource_) return;
    refreshSource_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) {
            auto* self = static_cast<MenuBar*>(data);
            self->refreshSource_ = 0;
            self->refreshWindowList();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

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

std::string MenuBar::VisibleTitle(const std::string& title) {
    // Titles that name a program of another platform say what the item does here.
    static const std::pair<const char*, const char*> words[] = {{" in Finder", " in Files"}};
    std::string shown = title;
    for (const auto& [theirs, ours] : words)
        if (auto at = shown.find(theirs); at != std::string::npos) shown.replace(at, std::strlen(theirs), ours);
    return shown;
}

void MenuBar::install(GtkApplication* app, const std::vector<Menu>& menus) {
    app_ = app;
    GActionMap* map = G_ACTION_MAP(app);
    if (!g_action_map_lookup_action(map, "menu")) {
        const auto menu = GRef<GSimpleAction>::adopt(g_simple_action_new("menu", G_VARIANT_TYPE_STRING));
        g_signal_connect(menu.get(), "activate", G_CALLBACK(onMenu), this);
        g_action_map_add_action(map, G_ACTION(menu.get()));
        const auto show = GRef<GSimpleAction>::adopt(g_simple_action_new("show-window", G_VARIANT_TYPE_INT32));
        g_signal_connect(show.get(), "activate", G_CALLBACK(onShowWindow), this);
        g_action_map_add_action(map, G_ACTION(show.get()));
    }

    for (auto& [program, stateful] : checks_)
        g_action_map_remove_action(map, g_action_get_name(G_ACTION(stateful.get())));
    checks_.clear();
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
            if (item.checkable) {
                appendCheck(item, section.get());
                continue;
            }
            const std::string detailed = DetailedAction(item.action);
            g_menu_append(section.get(), VisibleTitle(item.title).c_str(), detailed.c_str());
            const std::string accel = Accelerator(item.key, item.modifiers);
            if (!accel.empty()) {
                // Ctrl+plus is Ctrl+equal on the keyboards that shift for plus; the keypad's too.
                static const std::pair<const char*, const char*> alternates[] = {
                    {"plus", "equal"}, {"plus", "KP_Add"}, {"minus", "KP_Subtract"}};
                std::vector<std::string> all{accel};
                for (const auto& [key, other] : alternates)
                    if (item.key == key) all.push_back(Accelerator(other, item.modifiers));
                std::vector<const gchar*> accels;
                for (const auto& a : all) accels.push_back(a.c_str());
                accels.push_back(nullptr);
                gtk_application_set_accels_for_action(app, detailed.c_str(), accels.data());
            }
        }
        closeSection();
        if (menu.windowsMenu) {
            windowList_ = GRef<GMenu>::adopt(g_menu_new());
            g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(windowList_.get()));
        }
        // The application menu has no title on macOS; here it is the program's name.
        const std::string title =
            menu.title.empty() ? std::string(g_get_application_name() ? g_get_application_name() : "") : menu.title;
        g_menu_append_submenu(bar.get(), title.c_str(), G_MENU_MODEL(submenu.get()));
    }
    gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
    listed_.clear();
    refreshWindowList();
}

void MenuBar::appendCheck(const MenuItem& item, GMenu* section) {
    // A check item is a stateful action of its own; picking it hands the program's action on,
    // and the program sets the mark.
    const std::string name = "check-" + std::to_string(checks_.size());
    GRef<GSimpleAction> action = GRef<GSimpleAction>::adopt(
        g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(item.checked)));
    g_object_set_data_full(G_OBJECT(action.get()), "folvane-action", g_strdup(item.action.c_str()), g_free);
    g_signal_connect(action.get(), "activate", G_CALLBACK(onCheck), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action.get()));
    checks_.emplace_back(item.action, action);
    g_menu_append(section, item.title.c_str(), ("app." + name).c_str());
}

void MenuBar::setChecked(const std::string& action, bool checked) {
    for (auto& [program, stateful] : checks_)
        if (program == action) g_simple_action_set_state(stateful.get(), g_variant_new_boolean(checked));
}

void MenuBar::onCheck(GSimpleAction* action, GVariant*, gpointer data) {
    auto* self = static_cast<MenuBar*>(data);
    const char* program = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "folvane-action"));
    if (program && self->perform_) self->perform_(program);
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
        const auto item = GRef<GMenuItem>::adopt(g_menu_item_new(title.c_str(), nullptr));
        g_menu_item_set_action_and_target_value(item.get(), "app.show-window", g_variant_new_int32(number));
        g_menu_append_item(windowList_.get(), item.get());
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
