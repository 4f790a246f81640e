// Quotes for a friend: the page of a passage in a PDF, and the paper id of a library PDF.
#pragma once

#include <cstdint>
#include <string>

namespace folvane {

// The 1-based page on which the quote's longest line (its first 80 UTF-16 code units) first
// occurs, ignoring case; 0 when the path or the quote is empty, the PDF cannot be opened, the
// longest line is shorter than 8 code units or the text is not found.
std::int64_t PageOfQuote(const std::string& pdfPath, const std::string& quote);

// The paper id of a library PDF: its file name without the extension, every "_" made "/"
// (".../ab_12.pdf" is "ab/12").
std::string PaperIdOfFile(const std::string& path);

}  // namespace folvane
