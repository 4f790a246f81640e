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
}  // namespace

std::optional<int> FirstPageContaining(const std::string& pdfPath, const std::string& text) {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdfPath));
    if (!doc || doc->is_locked()) return std::nullopt;
    const poppler::ustring needle = poppler::ustring::from_utf8(text.data(), int(text.size()));
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        poppler::rectf found;
        if (page->search(needle, found, poppler::page::search_from_top, poppler::case_insensitive)) return i;
    }
    return std::nullopt;
}

}  // namespace folvane
