// What every backend's windows share: the style-mask bits the program logs, the form in which a
// window's frame is saved in the settings under its autosave name, and the screen a frame is on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane {

// Titled 1, closable 2, miniaturizable 4, resizable 8, utility 0x10, full screen 0x4000.
unsigned StyleMaskOf(const WindowSpec& spec, bool fullScreen);
// Joins all spaces 1, moves to the active space 2, full-screen primary 0x80, full-screen
// auxiliary 0x100.
unsigned long CollectionBehaviorOf(const WindowSpec& spec);

// The settings key of a saved frame: "NSWindow Frame <name>".
std::string SavedFrameKey(const std::string& autosaveName);
// "x y width height"; none for text that is not four numbers with a positive size.
std::optional<Rect> ParseSavedFrame(const std::string& text);
std::string FormatSavedFrame(const Rect& frame);
// The size of a saved frame, also of the "width height" form that a session which cannot know
// window positions (Wayland) saves; none for anything else.
std::optional<Size> ParseSavedSize(const std::string& text);
std::string FormatSavedSize(const Size& size);

// The screen that holds the largest part of the frame (the first of equals); none when the frame
// overlaps no screen.
std::optional<Screen> ScreenWithMostOf(const Rect& frame, const std::vector<Screen>& screens);

}  // namespace folvane
