// The window primitives over other applications' accessibility elements: find the window that
// shows a file, count an application's standard windows, set a window's frame, put a drifted
// window back (once, or look by look for a while), and log what windows an application has. Used
// by place requests, the Preview split and the desktop ask. Main thread only; every call waits for
// the other application's answer. Nothing here retries but the hold's looks: the callers own every
// other retry and delay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace folvane {

// The window of the application pid that shows the file (a local path): window by window, in the
// application's order, first its document (the same path once "." and ".." are taken out), then
// its title (begins with the file's name without its extension). None when no window matches or
// the windows cannot be read.
AXRef CopyWindowForFile(Platform& p, int pid, const std::string& file);

// How many of the application's windows are standard windows (dialogs and windows whose subrole
// cannot be read are not counted); 0 when the windows cannot be read.
std::int64_t StandardWindowCount(Platform& p, int pid);

// Sets the window's frame (desktop coordinates): position, size, then the position again. True
// when the first position and the size were both accepted.
bool SetAXWindowFrame(Platform& p, AXElement& window, const Rect& frame);

// Puts the window that shows the file back on the target (desktop coordinates) when it has
// drifted more than 2 points in position (and, with checkSize, in size), and logs it under tag.
void ReassertWindowFrame(Platform& p, int pid, const std::string& file, bool checkSize, const std::string& tag,
                         const Rect& target);

// Holds the window that shows the file on the target: tries looks, 0.3 s apart, each one a
// ReassertWindowFrame under tag and then afterEach (when set); the looks stop early once alive
// has expired.
void HoldWindowFrame(Platform& p, std::weak_ptr<bool> alive, int pid, const std::string& file, const Rect& target,
                     int tries, bool checkSize, const std::string& tag, std::function<void()> afterEach = {});

// Logs the application's windows, their titles and documents, under tag.
void LogWindowTitles(Platform& p, int pid, const std::string& tag);

// --- Conversions and reads shared by the callers ------------------------------------------------

// The frame of the primary screen, the zero rectangle when there is none.
Rect PrimaryScreenFrame(Platform& p);
// A rectangle in desktop coordinates as accessibility coordinates (origin at the top-left of the
// primary screen, y down): the top-left corner and the same size.
Rect DesktopToAX(Platform& p, const Rect& desktop);
// A window's position and size as it reports them (accessibility coordinates); a value that
// cannot be read counts as zero.
Rect WindowAXFrame(AXElement& window);
// A string attribute, none when it cannot be read or is not a string.
std::optional<std::string> StringAttribute(AXElement& element, const char* attribute);

}  // namespace folvane
