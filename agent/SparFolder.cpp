// The spar folder, every turn's working folder, and laying a turn's files down in it.
#include <climits>
#include <filesystem>
#include <fstream>

#include "agent/Agent.h"
#include "app/AppDelegate.h"
#include "bridge/Catalogue.h"

namespace folvane {

namespace fs = std::filesystem;

std::optional<std::string> TurnFileName(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    auto slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

namespace {

// Replaces the file in one rename, so a reader sees the old bytes or the new ones, never a part.
void writeAtomically(const std::string& path, std::string_view bytes) {
    std::string temp = path + ".tmp-folvane";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush()) {
            out.close();
            std::error_code ec;
            fs::remove(temp, ec);
            return;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) fs::remove(temp, ec);
}

}  // namespace

std::string AppDelegate::sparFolder() {
    std::string folder = store->folder() + "/.spar";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

void AppDelegate::layDownFiles(const Json& entries, std::function<void(std::optional<std::string> failure)> then) {
    // Head first, recursing on the rest: strictly in list order, at most one download in flight.
    std::size_t index = 0;
    for (; entries.is_array() && index < entries.size(); ++index) {
        const Json& entry = entries[index];
        if (!entry.is_object()) continue;
        auto given = StringField(entry, field::Name);
        auto name = given ? TurnFileName(*given) : std::nullopt;
        if (!name) continue;
        std::string target = sparFolder() + "/" + *name;
        if (auto content = StringField(entry, field::Content)) {
            writeAtomically(target, *content);
            continue;
        }
        auto url = StringField(entry, field::Url);
        if (!url) continue;

        Json rest = Json::array();
        for (std::size_t i = index + 1; i < entries.size(); ++i) rest.push_back(entries[i]);
        std::weak_ptr<bool> alive = alive_;
        std::shared_ptr<MainGate> main = agentGate();
        HttpRequest request;
        request.url = *url;
        p_.http.start(request, [this, alive, main, target, rest = std::move(rest),
                                then = std::move(then)](HttpResponse response) mutable {
            main->async([this, alive, target, rest = std::move(rest), then = std::move(then),
                         response = std::move(response)]() mutable {
                if (alive.expired()) return;
                if (response.error || response.status == 0) {
                    then(response.error && !response.error->empty() ? *response.error : std::string("download failed"));
                    return;
                }
                writeAtomically(target, response.body);
                layDownFiles(rest, std::move(then));
            });
        });
        return;
    }
    then(std::nullopt);
}

}  // namespace folvane
