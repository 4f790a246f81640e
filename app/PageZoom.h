// Page zoom (Ctrl+plus, Ctrl+minus, Ctrl+0), kept per window in the settings like its frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/Platform.h"

namespace folvane {

// The names the windows' zoom is kept under: the library window's frame's, the quick panel's, the
// chat window's.
inline constexpr const char* kZoomNames[] = {"LibraryWindow", "QuickPanel", "ChatWindow"};

// The zoom levels a step goes through, smallest to largest; 1 is the page's own size.
inline constexpr double kZoomLevels[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The level one step in (direction > 0) or out (< 0) from this one, the bounds kept; 1 for 0.
inline double NextZoomLevel(double level, int direction) {
    if (direction == 0) return 1.0;
    if (direction > 0) {
        for (double l : kZoomLevels)
            if (l > level + 1e-6) return l;
        return kZoomLevels[std::size(kZoomLevels) - 1];
    }
    for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it)
        if (*it < level - 1e-6) return *it;
    return kZoomLevels[0];
}

// The settings key of a window's zoom: beside its frame's, by the same name ("LibraryWindow").
inline std::string PageZoomKey(const std::string& windowName) { return "Page Zoom " + windowName; }

// The saved zoom of the window, within the bounds; 1 when none or unreadable.
inline double SavedZoomLevel(const Settings& settings, const std::string& windowName) {
    auto saved = settings.string(PageZoomKey(windowName));
    double level = 0;
    if (!saved || std::sscanf(saved->c_str(), "%lf", &level) != 1 || !std::isfinite(level)) return 1.0;
    return std::clamp(level, kZoomLevels[0], kZoomLevels[std::size(kZoomLevels) - 1]);
}

inline void SaveZoomLevel(Settings& settings, const std::string& windowName, double level) {
    if (std::abs(level - 1.0) < 1e-6) {
        settings.remove(PageZoomKey(windowName));
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", level);
    settings.setString(PageZoomKey(windowName), text);
}

}  // namespace folvane
