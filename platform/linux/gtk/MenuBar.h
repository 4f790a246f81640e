// The menu bar: the program's menus as a GMenu model on the GtkApplication, every item one
// activation of the application action "menu" with the item's action name as its target, key
// equivalents as GTK accelerators (Command becomes Ctrl), and the windows menu followed by a
// section that lists our windows.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

class WindowRegistry;

class MenuBar {
public:
    MenuBar(WindowRegistry& registry, std::function<void(const std::string& action)> perform);
    ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Installs the menus on the application (after its start-up).
    void install(GtkApplication* app, const std::vector<Menu>& menus);
    // Lists the windows that are shown now in the windows menu.
    void refreshWindowList();
    // The same once the main loop has nothing more urgent to do (the toolkit's and the web views'
    // events go first: a window being shown is not held up by the menus that list it); several
    // calls before then refresh it once.
    void refreshWindowListSoon();
    // The mark of the check item with this action.
    void setChecked(const std::string& action, bool checked);

    // The GTK accelerator of a key equivalent: "q" with Command is "<Primary>q".
    static std::string Accelerator(const std::string& key, unsigned modifiers);
    // The title an item shows on this platform ("Show Library Folder in Files").
    static std::string VisibleTitle(const std::string& title);
    // The detailed action name an item activates.
    static std::string DetailedAction(const std::string& action);

private:
    static void onMenu(GSimpleAction*, GVariant* parameter, gpointer self);
    static void onShowWindow(GSimpleAction*, GVariant* parameter, gpointer self);
    static void onCheck(GSimpleAction* action, GVariant*, gpointer self);
    void appendCheck(const MenuItem& item, GMenu* section);

    WindowRegistry& registry_;
    std::function<void(const std::string&)> perform_;
    GtkApplication* app_ = nullptr;
    GRef<GMenu> windowList_;
    guint refreshSource_ = 0;                                          // the pending refreshWindowListSoon, if any
    std::vector<std::pair<std::string, int>> listed_;                  // title and number of each listed window
    std::vector<std::pair<std::string, GRef<GSimpleAction>>> checks_;  // the program's action, its stateful action
};

}  // namespace folvane::platform_linux
