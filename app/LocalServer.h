// The local development server: when the site is on this machine, make sure its server runs
// before a page is loaded.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace folvane {

// Whether the site answers "/api/papers" with status 200 within the probe's time.
bool ServerIsUp(Platform& platform);
// For a local site: probes, starts the server from the project folder when it is down, and waits
// a bounded time for it. Blocks the calling thread. Returns at once for a remote site.
void EnsureServer(Platform& platform);
// The same for this base address and project folder, read beforehand: callable from any thread
// (the site's window calls it from a worker, so that it shows while the server comes up).
bool ServerIsUpAt(Platform& platform, const std::string& base);
void EnsureServerAt(Platform& platform, const std::string& base, const std::string& projectFolder);
// The shell command line that starts the server in the folder (the folder quoted for the shell).
std::string ServerStartCommand(const std::string& projectFolder);
// The text in single quotes, every single quote inside written as '\''.
std::string ShellQuote(const std::string& text);

}  // namespace folvane
