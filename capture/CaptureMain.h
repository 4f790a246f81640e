// The capture processes: the executable started with "--capture-selection" or "--capture-quote".
// A capture process reads the frontmost application's selection, leaves it in the caches folder
// for the resident application and exits; it starts no toolkit, window or observer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/common/RegularFile.h"

namespace folvane {

// The capture files in the caches folder.
inline constexpr const char* kSelectionFile = "selection.txt";
inline constexpr const char* kScreenFile = "screen.txt";
inline constexpr const char* kQuoteFile = "quote.txt";
// Posted by quote mode, without an object: the quote is in quote.txt.
inline constexpr const char* kQuoteNotification = "com.kestrin.folvanelibrary.quote";

// The most that a capture file, or a notification another process posts, may hold: 1 MiB.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t(1) << 20;

// Takes a capture file in the resident application: its content, read only when it is a regular
// file of at most kMaxPayloadBytes (anything else at its path, a link or a FIFO, and a larger
// file are named in the log under the area and not read); the file is removed whatever it held.
// None when nothing stands at the path.
std::optional<RegularFileContent> TakeCaptureFile(const std::string& path, const char* area);

// Whether the first argument selects a capture mode (byte-exact).
bool IsCaptureFlag(const std::string& argument);

// Runs one capture in the mode the flag names and answers the exit status, always 0.
// Selection mode leaves the attention point in screen.txt ("%f %f") and a non-empty selection in
// selection.txt (owner read and write only); quote mode leaves the selection in quote.txt and
// posts the quote notification. Each removes its own mode's files first, and does nothing more
// while this application is in front.
int RunCaptureProcess(Platform& p, const std::string& flag);

// "x y" with six decimals each, whatever the locale ("128.000000 312.500000").
std::string FormatScreenHint(Point point);

}  // namespace folvane
