// Finding the page of a quote in a long PDF: PageOfQuote on a 1,000-page document whose passage
// is on the last page, against the poppler command line doing the same search
// (`pdftotext FILE - | grep -n -i -F -m1 PASSAGE`), alternating, in the same run.
// Usage: bench_page_of_quote [runs=7] [pages=1000]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "BenchStats.h"
#include "capture/FriendQuote.h"
#include "support/TestPdf.h"

extern char** environ;

using namespace folvane;

namespace {

int runPipeline(const std::string& pdf, const std::string& passage) {
    std::vector<std::string> words = {"/bin/sh", "-c", "pdftotext \"$1\" - | grep -n -i -F -m1 -- \"$2\" >/dev/null",
                                      "sh",      pdf,  passage};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const int pageCount = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (std::system("command -v pdftotext >/dev/null") != 0) {
        std::fprintf(stderr, "pdftotext is missing (Debian package poppler-utils)\n");
        return 1;
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("folvane-bench-pdf-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::string pdf = folder + "/long.pdf";
    const std::string passage = "the decisive measurement was repeated on the final night";
    std::vector<std::vector<std::string>> pages(static_cast<std::size_t>(pageCount));
    for (int i = 0; i < pageCount; ++i)
        for (int line = 0; line < 45; ++line)
            pages[std::size_t(i)].push_back("Page " + std::to_string(i + 1) + ", line " + std::to_string(line + 1) +
                                            ": an ordinary sentence about methods, samples and results.");
    pages.back()[30] = "As noted, " + passage + " of the campaign.";
    testing::WriteTestPdf(pdf, pages);

    // A quote as a reader copies it: two lines, the second the longest.
    const std::string quote = "As noted,\n" + passage;
    bench::Figures ours, peer;
    std::int64_t found = 0;
    int peerStatus = -1;
    bench::Alternate(
        runs,
        [&](int) {
            auto t0 = std::chrono::steady_clock::now();
            found = PageOfQuote(pdf, quote);
            ours.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000);
        },
        [&](int) {
            auto t0 = std::chrono::steady_clock::now();
            peerStatus = runPipeline(pdf, passage);
            peer.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000);
        });
    std::filesystem::remove_all(folder);

    std::printf("PageOfQuote, %d pages, passage on the last: page %lld\n", pageCount, static_cast<long long>(found));
    std::printf("  PageOfQuote                        %s ms (median, lowest–highest of %d runs)\n",
                ours.text("%.1f").c_str(), runs);
    std::printf("  pdftotext FILE - | grep -n -i -F   %s ms (exit %d)\n", peer.text("%.1f").c_str(), peerStatus);
    std::printf("  ratio (median)                     %.2f\n", peer.median() > 0 ? ours.median() / peer.median() : 0);
    return found == pageCount && peerStatus == 0 ? 0 : 1;
}
