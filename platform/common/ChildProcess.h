// A child process on POSIX: an argument vector (never a shell line), a working folder, an
// environment and three pipes. Standard output is handed over as it is read, standard error is
// drained all the time on a thread of its own (a process writing much to it never stalls) and
// handed over whole at the end, and the end is reported once, after both pipes reached end of
// file and the process was reaped. Every handler runs on a background thread of the process's
// own; none runs after the end was reported.
//
// The handle may be dropped while the process runs: the process and its threads go on and still
// report. Nothing here stops a process by itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace folvane {

class ChildProcess {
public:
    struct Options {
        std::string executable;              // an absolute path; it is also the argument vector's first word
        std::vector<std::string> arguments;  // the words after it
        std::string workingFolder;           // "" keeps ours
        std::optional<std::vector<std::string>> environment;  // "NAME=value" words; none keeps ours
    };
    // Bytes of standard output, in order, as they are read.
    using OutputHandler = std::function<void(std::string_view bytes)>;
    // The termination status (the exit code, or the signal number when a signal ended the process)
    // and everything written to standard error.
    using ExitHandler = std::function<void(int status, std::string standardError)>;

    // Starts the process; the reason when it could not start.
    static Result<std::shared_ptr<ChildProcess>> launch(const Options& options, OutputHandler onOutput,
                                                        ExitHandler onExit);

    struct Finished {
        int status = 0;
        std::string output, error;
    };
    // Runs the process to its end on the calling thread, with an empty standard input; the reason
    // when it could not start.
    static Result<Finished> run(const Options& options);

    // Starts a process that outlives ours, in a session of its own: standard input from
    // /dev/null, standard output and error into the descriptor output (ours when it is -1), no
    // other descriptor. Nobody waits for its output; a thread of ours reaps it should it end
    // first. Done, else the reason it could not start.
    static Done startDetached(const Options& options, int output = -1);

    // Our own environment, as "NAME=value" words.
    static std::vector<std::string> currentEnvironment();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int pid() const;
    // Writes the bytes to standard input, then closes it. Blocks until the process took them,
    // closed its input or ended; a write that fails is swallowed. Callable from any thread.
    void writeInputAndClose(std::string_view bytes);
    // Sends SIGTERM, unless the process was already reaped.
    void terminate();

    struct State;

private:
    explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace folvane
