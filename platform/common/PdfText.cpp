#include "platform/common/PdfText.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace folvane {

namespace {

// poppler reports its parse warnings on standard error unless told otherwise.
void quiet(const std::string&, void*) {}

std::unique_ptr<poppler::document> open(const std::string& path) {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked()) return nullptr;
    return doc;
}

// Searches pages in increasing order, taken one at a time from next, until it reaches a page at
// or after the best (lowest) match found so far by any searcher.
void search(poppler::document& doc, const poppler::ustring& needle, int pages, std::atomic<int>& next,
            std::atomic<int>& best) {
    for (;;) {
        int i = next.fetch_add(1);
        if (i >= pages || i >= best.load()) return;
        std::unique_ptr<poppler::page> page(doc.create_page(i));
        poppler::rectf found;
        if (page && page->search(needle, found, poppler::page::search_from_top, poppler::case_insensitive)) {
            int seen = best.load();
            while (i < seen && !best.compare_exchange_weak(seen, i)) {}
            return;
        }
    }
}

}  // namespace

std::optional<int> FirstPageContaining(const std::string& pdfPath, const std::string& text) {
    std::unique_ptr<poppler::document> doc = open(pdfPath);
    if (!doc) return std::nullopt;
    const poppler::ustring needle = poppler::ustring::from_utf8(text.data(), int(text.size()));
    const int pages = doc->pages();
    // Long documents are searched by a few searchers at once, each with a document of its own
    // (a poppler document is not shared between threads). Every page before the first match is
    // searched, so the answer is the first page in document order.
    constexpr int kPagesPerSearcher = 32;
    const int searchers =
        std::clamp(std::min(int(std::thread::hardware_concurrency()), 4), 1, std::max(1, pages / kPagesPerSearcher));
    std::atomic<int> next{0}, best{INT_MAX};
    std::vector<std::thread> others;
    for (int s = 1; s < searchers; ++s)
        others.emplace_back([&] {
            if (auto own = open(pdfPath)) search(*own, needle, pages, next, best);
        });
    search(*doc, needle, pages, next, best);
    for (auto& t : others) t.join();
    if (best.load() == INT_MAX) return std::nullopt;
    return best.load();
}

}  // namespace folvane
