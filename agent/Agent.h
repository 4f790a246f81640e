// The agent subsystem's own helpers: finding claude, turn file names and the line buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {

// The places claude is looked for first, in order.
std::vector<std::string> ClaudeCandidates(const std::string& home);
// Whether the path names a regular file (links followed) that we may execute.
bool IsExecutableFile(const std::string& path);
// The user's login shell: $SHELL when it names an executable file by its full path, else the
// shell of the password database, else "/bin/sh".
std::string LoginShell();

// The file name a turn file lands under in the spar folder: the last path component of the
// page's name (trailing slashes ignored). None for a name that is not one plain file name there:
// "", ".", "..", one with a NUL byte or longer than a file name may be.
std::optional<std::string> TurnFileName(std::string_view name);
// The largest turn file fetched from an address; a larger one fails its turn with kTurnFileTooLarge.
inline constexpr std::size_t kTurnFileMaxBytes = std::size_t(32) << 20;
inline constexpr const char* kTurnFileTooLarge = "the file at that address is larger than 32 MiB";

// Whether the folder, with every link on its way resolved, lies outside the folder within (also
// resolved). A folder that does not exist yet does not lead anywhere.
bool LeadsOutside(const std::string& folder, const std::string& within);

// Standard output of one turn, cut into lines on raw bytes, so that a character split between two
// reads is decoded whole. A line that is empty or not valid UTF-8 is dropped; a carriage return
// before the newline stays part of the line. Only the unfinished tail is kept.
class LineBuffer {
public:
    // Takes the bytes of one read; answers the lines it completed, in order.
    std::vector<std::string> append(std::string_view bytes);
    // At the end of the output: the unfinished tail as a last line, when it is one.
    std::vector<std::string> finish();

private:
    std::string pending_;
};

class MainGate;

// The way a turn's lines travel from its reader to the page, with back-pressure from end to end.
// The reader adds the lines it cut; the main thread hands what waits to the page as one batch,
// and the next batch only once the page has run all but kMaxInFlight - 1 of the batches before
// it. While the page is slow, lines gather into bigger batches, up to kMaxBatchBytes of lines (a
// longer line goes alone); once kMaxWaitingBytes of them wait, the reader stops reading, so the
// agent waits on its full pipe. Memory stays flat in the program and in the page, whatever the
// page's speed, and every line arrives once, in order. The cap keeps what one batch leaves in
// the page's heap small: a web engine collects the garbage of many small batches far sooner
// than that of a few big ones. It is still large, because a page draws a frame between two
// batches, and what a page such as the chat page costs is its frames, not its lines: the lines a
// page takes in a second grow with the lines of one batch (with the reference chat page, 256 KiB
// batches gave about 100,000 lines a second, 1 MiB ones about three times as many). Even so the engine's collector lags
// far behind a page that takes lines this fast, so the flow asks for a collection of the page's garbage after every
// kCollectEveryBytes of lines it handed over, and once after the end when lines went since the
// last one.
class LineFlow : public std::enable_shared_from_this<LineFlow> {
public:
    static constexpr std::size_t kMaxInFlight = 2;
    static constexpr std::size_t kMaxBatchBytes = std::size_t(1) << 20;
    static constexpr std::size_t kMaxWaitingBytes = std::size_t(1) << 20;
    static constexpr std::size_t kCollectEveryBytes = std::size_t(4) << 20;

    // Hands a batch to the page (main thread); the page calls taken once it has run it.
    using Deliver = std::function<void(std::vector<std::string> lines, std::function<void()> taken)>;
    // Asks the page to collect its garbage once it has run what it was handed (main thread).
    using Collect = std::function<void()>;
    LineFlow(std::shared_ptr<MainGate> main, Deliver deliver, Collect collect = nullptr);

    // The reader's side: adds the lines, then waits while too many bytes wait for the page.
    // False when the application has gone (nothing will take them).
    bool add(std::vector<std::string> lines);
    // At the end of the output (any thread): the last lines; done runs on the main thread once
    // every line was handed to the page.
    void finish(std::vector<std::string> lines, std::function<void()> done);

private:
    void push(std::vector<std::string>& lines);              // under the lock
    void schedule();                                         // under the lock
    std::size_t takeBatch(std::vector<std::string>& batch);  // under the lock; answers its bytes
    void pump();                                             // main thread
    void taken();                                            // main thread
    void collect();                                          // main thread

    std::shared_ptr<MainGate> main_;
    Deliver deliver_;
    Collect collect_;
    std::size_t uncollected_ = 0;  // bytes handed since the last collection (main thread)
    std::mutex mutex_;
    std::condition_variable roomy_;
    std::vector<std::string> waiting_;
    std::size_t waitingBytes_ = 0;
    std::size_t inFlight_ = 0;
    bool pumpQueued_ = false;
    std::function<void()> done_;  // set by finish, run once
    bool finished_ = false;
};

}  // namespace folvane
