#include "agent/Agent.h"
#include "base/Text.h"

namespace folvane {

namespace {
void keepLine(std::vector<std::string>& lines, std::string_view line) {
    if (!line.empty() && IsValidUtf8(line)) lines.emplace_back(line);
}
}  // namespace

std::vector<std::string> LineBuffer::append(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
        pending_.append(bytes);
        return lines;
    }
    pending_.append(bytes.substr(0, newline));
    keepLine(lines, pending_);
    pending_.clear();
    for (std::size_t start = newline + 1;;) {
        newline = bytes.find('\n', start);
        if (newline == std::string_view::npos) {
            pending_.assign(bytes.substr(start));
            break;
        }
        keepLine(lines, bytes.substr(start, newline - start));
        start = newline + 1;
    }
    return lines;
}

std::vector<std::string> LineBuffer::finish() {
    std::vector<std::string> lines;
    keepLine(lines, pending_);
    pending_.clear();
    return lines;
}

}  // namespace folvane
