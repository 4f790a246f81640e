// The command line of the executable: a capture flag first makes a capture process; "--help" and
// "--version" answer and end; an option the program does not know is a usage error; every other
// word (files to open, and the GLib and GTK options the program has always let pass) starts the
// application as before.
#pragma once

#include <string>
#include <vector>

namespace folvane {

struct CommandLineChoice {
    enum class Role { Application, Capture, Help, Version, UnknownOption };
    Role role = Role::Application;
    std::string word;  // the capture flag, or the option not known
};

// words: the arguments after the program's name.
CommandLineChoice ChooseRole(const std::vector<std::string>& words);
// The usage text, for standard output (--help) or standard error (an unknown option), with the
// built-in settings of the program run from this bundle folder (Folders::bundle).
std::string UsageText(const std::string& bundle);
// "Folvane Library 1.0 (build …)".
std::string VersionText();

}  // namespace folvane
