// A simulated desktop with another application in front: a reader with one focused window and a
// selection, and a pasteboard that already holds the user's own rich contents.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/AppFixture.h"

namespace folvane::testing {

// What the user had copied before: two items, the first with three types.
inline std::vector<PasteboardItem> UsersClipboard() {
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    return {
        PasteboardItem{{{sim::SimPasteboard::PlainTextType, bytes("earlier words")},
                        {"text/html", bytes("<b>earlier</b> words")},
                        {"image/png", Bytes{0x89, 'P', 'N', 'G', 0, 1, 2, 0xff}}}},
        PasteboardItem{{{"text/uri-list", bytes("file:///home/u/a.pdf\r\n")}}},
    };
}

// The reader in front; the base of the capture tests and the quick panel's.
template <class Base>
class ReaderInFront : public Base {
protected:
    ReaderInFront() {
        auto window = std::make_shared<sim::SimAXWindow>();
        window->title = "paper.pdf";
        window->position = {100, 50};
        window->size = {400, 300};
        SimApp app;
        app.bundleIdentifier = "org.example.reader";
        app.windows = {window};
        app.focusedWindow = window;
        app.selectedText = AXValue::ofString("selected words");
        reader = this->desktop.addApp(std::move(app));
        this->desktop.frontmostPid = reader->pid;
    }

    // The reader exposes no selection over accessibility; a copy keystroke puts this text on the
    // pasteboard after the given virtual delay (none: the keystroke does nothing).
    void onlyTheCopyKeystrokeReaches(std::optional<std::string> copied, double delay = 0.05) {
        reader->hasFocusedElement = false;
        reader->onKeyPress = [this, copied, delay](const std::string& key, unsigned modifiers) {
            if (!copied || key != "c" || modifiers != unsigned(Modifier::Command)) return;
            auto& d = this->desktop;
            d.at(d.mainQueue.elapsed() + delay, [&d, copied] { d.pasteboard.setString(*copied); });
        };
    }

    std::string caches() { return this->desktop.platform().folders.caches; }
    static std::optional<std::string> readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return unsigned(st.st_mode & 07777);
    }
    // The names in the caches folder, sorted.
    std::vector<std::string> cachesContents() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(caches(), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    using SimApp = sim::SimApp;
    std::shared_ptr<SimApp> reader;
};

}  // namespace folvane::testing
