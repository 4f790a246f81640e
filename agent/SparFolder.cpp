// The spar folder, every turn's working folder, and laying a turn's files down in it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "agent/Agent.h"
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "bridge/Catalogue.h"
#include "platform/common/AtomicFile.h"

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

const std::string kFetchFailed = "Could not fetch the paper text: ";

// Writes a turn file in one rename (AtomicFile.h): a reader sees the old bytes or the new ones,
// never a part, and a link standing at the name is replaced, never written through. Answers the
// failure text, none when the file is in place.
std::optional<std::string> writeTurnFile(const std::string& folder, const std::string& name, std::string_view bytes) {
    std::error_code failure =
        WriteFileAtomically(folder + "/" + name, bytes, AtomicWrite().withMode(0600).withTemporaryPrefix(".turn-"));
    if (!failure) return std::nullopt;
    return FormatLogMessage("Could not write the turn file %@: %s", name, failure.message());
}

}  // namespace

bool LeadsOutside(const std::string& folder, const std::string& within) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    // Nothing there yet is made inside; a link to nothing leads nowhere we know.
    if (ec) return fs::is_symlink(fs::symlink_status(folder, ec));
    fs::path base = fs::canonical(within, ec);
    if (ec) return true;
    auto [end, rest] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    return end != base.end();
}

std::string AppDelegate::sparFolder() {
    std::string folder = library.store->folder() + "/.spar";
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
        if (auto content = StringField(entry, field::Content)) {
            if (auto failure = writeTurnFile(sparFolder(), *name, *content)) {
                SparLog("claude: %@", Outside(*failure));
                then(failure);
                return;
            }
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
        request.bodyLimit = kTurnFileMaxBytes;
        p_.http.start(request, [this, alive, main, name = *name, rest = std::move(rest),
                                then = std::move(then)](HttpResponse response) mutable {
            main->async([this, alive, name, rest = std::move(rest), then = std::move(then),
                         response = std::move(response)]() mutable {
                if (alive.expired()) return;
                if (response.error || response.status == 0) {
                    then(kFetchFailed + (response.error && !response.error->empty() ? *response.error
                                                                                    : std::string("download failed")));
                    return;
                }
                if (response.bodyCut) {
                    SparLog("claude: turn file %@ not fetched: %@", Outside(name), std::string(kTurnFileTooLarge));
                    then(kFetchFailed + kTurnFileTooLarge);
                    return;
                }
                if (auto failure = writeTurnFile(sparFolder(), name, response.body)) {
                    SparLog("claude: %@", Outside(*failure));
                    then(failure);
                    return;
                }
                layDownFiles(rest, std::move(then));
            });
        });
        return;
    }
    then(std::nullopt);
}

}  // namespace folvane
