#include "platform/linux/gtk/LinuxDesktop.h"

#include "platform/linux/gtk/FileDrag.h"
#include "platform/linux/gtk/LinuxWindow.h"
#include "platform/linux/gtk/Screens.h"
#include "platform/linux/gtk/WindowRegistry.h"

namespace folvane::platform_linux {

LinuxDesktop::LinuxDesktop(WindowRegistry& registry, Settings& settings, std::string dataFolder)
    : registry_(registry), settings_(settings), engine_(std::move(dataFolder)) {}

std::vector<Screen> LinuxDesktop::screens() const { return ListScreens(); }

std::optional<Screen> LinuxDesktop::mainScreen() const { return registry_.mainScreen(); }

Point LinuxDesktop::mouseLocation() const { return PointerLocation(); }

std::shared_ptr<WebView> LinuxDesktop::makeWebView(const WebViewSpec& spec, WebViewDelegate& delegate) {
    return std::make_shared<LinuxWebView>(engine_, spec, delegate);
}

std::shared_ptr<Window> LinuxDesktop::makeWindow(const WindowSpec& spec, std::shared_ptr<WebView> content,
                                                 WindowDelegate* delegate) {
    auto view = std::dynamic_pointer_cast<LinuxWebView>(content);
    return std::make_shared<LinuxWindow>(registry_, settings_, spec, std::move(view), delegate);
}

bool LinuxDesktop::beginFileDrag(WebView* webView, const std::string& path) {
    auto* view = dynamic_cast<LinuxWebView*>(webView);
    if (!view || !view->host()) return false;
    return BeginFileDrag(*view->host(), view->widget(), path);
}

}  // namespace folvane::platform_linux
