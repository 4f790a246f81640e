// The desktop on GTK: screens from GDK's monitors, the pointer, our web views and windows, and
// file drags out of a web view.
#pragma once

#include <string>

#include "platform/Platform.h"
#include "platform/linux/gtk/LinuxWebView.h"

namespace folvane::platform_linux {

class WindowRegistry;

class LinuxDesktop final : public Desktop {
public:
    // dataFolder: the folder of the shared website data.
    LinuxDesktop(WindowRegistry& registry, Settings& settings, std::string dataFolder);
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    std::vector<Screen> screens() const override;
    std::optional<Screen> mainScreen() const override;
    Point mouseLocation() const override;
    std::shared_ptr<WebView> makeWebView(const WebViewSpec& spec, WebViewDelegate& delegate) override;
    std::shared_ptr<Window> makeWindow(const WindowSpec& spec, std::shared_ptr<WebView> content,
                                       WindowDelegate* delegate) override;
    bool beginFileDrag(WebView* webView, const std::string& path) override;

    WebEngine& engine() { return engine_; }

private:
    WindowRegistry& registry_;
    Settings& settings_;
    WebEngine engine_;
};

}  // namespace folvane::platform_linux
