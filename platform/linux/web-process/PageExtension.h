// What the program and its extension of WebKit's page processes share: the folder the extension
// is loaded from and the messages it answers.
#pragma once

namespace folvane::platform_linux::page_extension {

// The folder beside the resident module that holds the extension, and nothing else: WebKit loads
// every module it finds there into each page process.
inline constexpr const char* kFolder = "web-process";
inline constexpr const char* kModule = "folvane-library-page.so";

// A full collection of the page's script garbage now. The answer carries the same name and a
// boolean: whether the collector ran.
inline constexpr const char* kCollectGarbage = "collect-garbage";

}  // namespace folvane::platform_linux::page_extension
