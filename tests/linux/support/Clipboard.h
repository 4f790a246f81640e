// What the capture tests put on the clipboard and find there: rich contents of several types (text,
// HTML, an image large enough to need INCR transfers), owned by a test peer; the test desktop's
// clipboard manager, started by the tests that need one; and the clipboard read with xclip, a
// client of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/linux/support/Peer.h"
#include "tests/linux/support/Support.h"

namespace folvane::desktop_test {

using Targets = std::vector<std::pair<std::string, std::string>>;  // target, bytes

// Bytes that are not text: every byte value, repeated to the size asked.
inline std::string BinaryBytes(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    unsigned x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char((x >> 16) & 0xFF);
    }
    return out;
}

// Rich contents: plain text, HTML and an image; `large` makes the image 1 MB, which every GTK
// client sends and receives in INCR chunks.
inline Targets RichContents(bool large) {
    return {{"UTF8_STRING", "Earlier words, \xC3\xA9t\xC3\xA9"},
            {"text/html", "<p>Earlier <b>words</b></p>"},
            {"image/png", std::string("\x89PNG\r\n\x1a\n", 8) + BinaryBytes(large ? (1 << 20) : 3000)}};
}

// The peer's command-line words that make it own these contents (files in the folder).
inline std::vector<std::string> OwnOptions(const Targets& targets, const std::string& folder) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string file = folder + "/owned-" + std::to_string(i);
        WriteFile(file, targets[i].second);
        words.push_back("--own");
        words.push_back(targets[i].first + "=" + file);
    }
    return words;
}

// Starts the peer as the clipboard's owner of these contents, in a corner out of the way.
inline bool StartOwner(Peer& peer, const Targets& contents, const std::string& folder) {
    std::vector<std::string> options = OwnOptions(contents, folder);
    options.insert(options.end(), {"--geometry", "200x150+1300+800"});
    return peer.start(options) && peer.waitFor("owned " + std::to_string(contents.size()));
}

// The CLIPBOARD read with xclip: its targets (without the selection machinery's) and one target's bytes.
inline std::vector<std::string> XclipTargets() {
    std::vector<std::string> out;
    std::istringstream in(Output({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 10));
    std::string t;
    while (std::getline(in, t))
        if (t != "TARGETS" && t != "TIMESTAMP" && t != "MULTIPLE" && t != "SAVE_TARGETS" && !t.empty())
            out.push_back(t);
    return out;
}
inline std::string XclipBytes(const std::string& target) {
    return Output({"xclip", "-o", "-selection", "clipboard", "-t", target}, 10);
}

// The test desktop's clipboard manager (tests/peer/ClipboardManager.cpp).
class ClipboardManager {
public:
    bool start() {
        folder_ = TempFolder("folvane-clipboard-manager");
        report_ = folder_ + "/report";
        SpawnOptions options;
        options.output = folder_ + "/output";
        child_ = Spawn({FOLVANE_TEST_CLIPBOARD_MANAGER, "--report", report_}, options);
        return child_.pid() > 0 && waitFor("ready");
    }
    ~ClipboardManager() {
        child_.stop();
        RemoveFolder(folder_);
    }
    bool reported(const std::string& line) const {
        for (const auto& l : ReadLines(report_))
            if (l == line) return true;
        return false;
    }
    bool waitFor(const std::string& line, double seconds = 15) {
        return Pump([&] { return reported(line); }, seconds);
    }
    std::vector<std::string> report() const { return ReadLines(report_); }

private:
    Child child_;
    std::string folder_, report_;
};

}  // namespace folvane::desktop_test
