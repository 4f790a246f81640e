// The agent subsystem's own helpers: finding claude, turn file names and the line buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {

// The places claude is looked for first, in order.
std::vector<std::string> ClaudeCandidates(const std::string& home);
// Whether the path names a regular file (links followed) that we may execute.
bool IsExecutableFile(const std::string& path);
// The user's login shell from the password database, else "/bin/sh".
std::string LoginShell();

// The file name a turn file lands under in the spar folder: the last path component of the
// page's name (trailing slashes ignored). None for a name that is not one plain file name there:
// "", ".", "..", one with a NUL byte or longer than a file name may be.
std::optional<std::string> TurnFileName(std::string_view name);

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

}  // namespace folvane
