#include "platform/common/PdfText.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>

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

}  // namespace

std::optional<int> FirstPageContaining(const std::string& pdfPath, const std::string& text) {
    std::unique_ptr<poppler::document> doc = open(pdfPath);
    if (!doc) return std::nullopt;
    const poppler::ustring needle = poppler::ustring::from_utf8(text.data(), int(text.size()));
    // One page after the other, on the calling thread. Two documents searched at once on two
    // threads share poppler's colour management (its lcms2 profiles), which is not safe to share:
    // ThreadSanitizer caught one thread freeing what the other had just allocated.
    for (int i = 0, pages = doc->pages(); i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        poppler::rectf found;
        if (page && page->search(needle, found, poppler::page::search_from_top, poppler::case_insensitive)) return i;
    }
    return std::nullopt;
}

}  // namespace folvane
