// What the user is looking at in another application: the selected text, the point of attention
// on the desktop, the screen that point is on and the document the front window shows. Free
// functions over the platform, used by the hot keys of the resident application and by the
// capture processes. They keep no state between calls; the one lasting state is the marker file
// that says the permission prompt has been asked for.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace folvane {

// The marker in the caches folder: the permission prompt was asked for once.
inline constexpr const char* kAccessibilityMarker = "asked-for-accessibility";

// The frontmost application's selected text, or none (an empty selection is none). Asks the
// accessibility interface first and believes its answer; an application that does not answer
// gets a synthetic copy keystroke, after which the pasteboard is polled (25 × 0.02 s at most) and
// then restored, every item with every readable type. Not trusted: one log line, and the
// permission prompt is asked for at most once while the marker file lives.
std::optional<std::string> CaptureSelection(Platform& p);

// The centre of the frontmost application's focused window, else the mouse pointer, in desktop
// coordinates. Logs "capture: attention at … from …". Where the session keeps the pointer to
// itself (Wayland), the middle of the screen our own windows were last on stands for it, and the
// log says when the focused window was found but its position is not known there.
Point AttentionPoint(Platform& p);
// The same, but none (and a log line that says why) where nothing tells: no focused window with a
// known position, no pointer and no screen of ours (a capture process in a Wayland session).
std::optional<Point> KnownAttentionPoint(Platform& p);
// The pointer where the session tells it, else the middle of the screen our own windows were last
// on; none when neither is known.
std::optional<Point> PointerElseOurScreen(Platform& p);

// The first screen whose frame holds the point (minimum edges inside, maximum edges outside),
// else the nearest one (the earlier in the list among equals); none when there are no screens.
std::optional<Screen> ScreenContainingPoint(Platform& p, Point point);

// The file path of the document the frontmost application's focused window shows: its URL's path
// with percent escapes decoded, or the string unchanged when it is not a URL with a path.
std::optional<std::string> FocusedDocumentPath(Platform& p);

// An application's identifier as the log shows it: "?" when it has none (or there is none).
std::string IdentifierForLog(const std::optional<RunningApplication>& front);
// Whether the application is this one (exact comparison of identifiers; one without an
// identifier, or none at all, is never this one).
bool IsOwnApplication(Platform& p, const std::optional<RunningApplication>& front);
// The same, of the frontmost application (Workspace::frontmostApplication).
std::string FrontmostIdentifierForLog(Platform& p);
bool OwnApplicationInFront(Platform& p);

}  // namespace folvane
