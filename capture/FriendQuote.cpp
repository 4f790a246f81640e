// Quotes for a friend: a passage selected in one of the library's own PDFs goes to the library
// page with the paper and its page, from the friend-quote hot key or the services entry.
#include "capture/FriendQuote.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/AppDelegate.h"
#include "base/Log.h"
#include "base/Text.h"
#include "bridge/Catalogue.h"
#include "capture/Capture.h"
#include "platform/common/PdfText.h"

namespace folvane {

namespace {

constexpr std::size_t kSearchUnits = 80;
constexpr std::size_t kShortestSearch = 8;
constexpr const char* kNotALibraryPdf =
    "Quotes are sent from a library PDF, the front window isn't one. Open the paper's PDF from the library first.";

// The length in bytes of the UTF-8 character starting with this byte (1 for a stray byte).
std::size_t characterBytes(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The newline characters of the platform's newline set, as UTF-8, at the start of s: its length
// in bytes, or 0.
std::size_t newlineAt(std::string_view s) {
    static constexpr std::string_view kNewlines[] = {"\n",       "\r",           "\v",          "\f",
                                                     "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (std::string_view n : kNewlines)
        if (s.starts_with(n)) return n.size();
    return 0;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        if (std::size_t n = newlineAt(text.substr(i))) {
            lines.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            i += characterBytes(static_cast<unsigned char>(text[i]));
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The first characters of the line that fit in this many UTF-16 code units.
std::string_view firstUnits(std::string_view line, std::size_t units) {
    std::size_t i = 0, counted = 0;
    while (i < line.size()) {
        std::size_t bytes = characterBytes(static_cast<unsigned char>(line[i]));
        std::size_t width = bytes == 4 ? 2 : 1;
        if (counted + width > units) break;
        counted += width;
        i += bytes;
    }
    return line.substr(0, std::min(i, line.size()));
}

}  // namespace

std::int64_t PageOfQuote(const std::string& pdfPath, const std::string& quote) {
    if (pdfPath.empty() || quote.empty()) return 0;
    std::vector<std::string_view> lines = splitLines(quote);
    // The longest line; the first of several equally long ones.
    std::string_view longest =
        *std::max_element(lines.begin(), lines.end(),
                          [](std::string_view a, std::string_view b) { return Utf16Length(a) < Utf16Length(b); });
    std::string_view needle = firstUnits(longest, kSearchUnits);
    if (Utf16Length(needle) < kShortestSearch) return 0;
    auto page = FirstPageContaining(pdfPath, std::string(needle));
    return page ? *page + 1 : 0;
}

std::string PaperIdOfFile(const std::string& path) {
    std::string id = std::filesystem::path(path).stem().string();
    std::replace(id.begin(), id.end(), '_', '/');
    return id;
}

void AppDelegate::hotkeyFriendQuote() {
    if (OwnApplicationInFront(p_)) return;
    friendQuoteWithText(CaptureSelection(p_));
}

void AppDelegate::serviceSendQuoteToFriend(const std::string& text) {
    SparLog("friend-quote: %lu chars via the Services menu", Utf16Length(text));
    friendQuoteWithText(text);
}

void AppDelegate::searchNextFriendQuote() {
    if (quotes.friendSearches.empty()) return;
    const std::string pdf = quotes.friendSearches.front().first, quote = quotes.friendSearches.front().second;
    std::weak_ptr<bool> alive = alive_;
    p_.background.async([this, alive, gate = agentGate(), pdf, quote] {
        const std::int64_t page = PageOfQuote(pdf, quote);
        gate->async([this, alive, pdf, quote, page] {
            if (alive.expired()) return;
            quotes.friendSearches.pop_front();
            const std::string id = PaperIdOfFile(pdf);
            SparLog("friend-quote: %lu chars from %@ (page %ld)", Utf16Length(quote), id, long(page));
            showLibraryWindow();
            sendEvent({{field::Type, event::FriendQuote}, {field::Id, id}, {field::Text, quote}, {field::Page, page}},
                      library.libWeb.get());
            searchNextFriendQuote();
        });
    });
}

void AppDelegate::friendQuoteWithText(const std::optional<std::string>& text) {
    const std::optional<std::string> doc = FocusedDocumentPath(p_);
    const std::optional<std::string> folder =
        library.store && library.store->account ? std::optional(library.store->folder()) : std::nullopt;
    if (doc && folder && doc->starts_with(*folder + "/")) {
        if (!text || text->empty()) {
            SparLog("friend-quote: nothing selected");
            return;
        }
        // The searches run on a worker, one after the other, so the quotes arrive in order.
        quotes.friendSearches.push_back({*doc, *text});
        if (quotes.friendSearches.size() == 1) searchNextFriendQuote();
        return;
    }
    SparLog("friend-quote: focused document %@ is not a library PDF", doc ? *doc : std::string("(none)"));
    sendEvent({{field::Type, event::Error}, {field::Id, ""}, {field::Message, kNotALibraryPdf}});
    showLibraryWindow();
}

}  // namespace folvane
