// Text in PDF files, the same in every backend (poppler).
#pragma once

#include <optional>
#include <string>

namespace folvane {

// The 0-based index of the first page, in document order, whose text holds the UTF-8 text,
// ignoring case. None when the file cannot be opened as a PDF (or is locked) or no page holds it.
std::optional<int> FirstPageContaining(const std::string& pdfPath, const std::string& text);

}  // namespace folvane
