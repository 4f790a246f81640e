#include "platform/common/WindowFrames.h"

#include <algorithm>
#include <cstdio>

namespace folvane {

unsigned StyleMaskOf(const WindowSpec& spec, bool fullScreen) {
    unsigned mask = 0;
    if (spec.titled) mask |= 1;
    if (spec.closable) mask |= 2;
    if (spec.miniaturizable) mask |= 4;
    if (spec.resizable) mask |= 8;
    if (spec.utility) mask |= 0x10;
    if (fullScreen) mask |= 0x4000;
    return mask;
}

unsigned long CollectionBehaviorOf(const WindowSpec& spec) {
    unsigned long behavior = 0;
    if (spec.joinsAllSpaces) behavior |= 1;
    if (spec.movesToActiveSpace) behavior |= 2;
    if (spec.fullScreenPrimary) behavior |= 0x80;
    if (spec.fullScreenAuxiliary) behavior |= 0x100;
    return behavior;
}

std::string SavedFrameKey(const std::string& autosaveName) { return "NSWindow Frame " + autosaveName; }

std::optional<Rect> ParseSavedFrame(const std::string& text) {
    Rect r;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf", &r.origin.x, &r.origin.y, &r.size.width, &r.size.height) != 4)
        return std::nullopt;
    if (r.size.width <= 0 || r.size.height <= 0) return std::nullopt;
    return r;
}

std::string FormatSavedFrame(const Rect& r) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%g %g %g %g", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

std::optional<Size> ParseSavedSize(const std::string& text) {
    if (auto frame = ParseSavedFrame(text)) return frame->size;
    Size s;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%lf %lf %c", &s.width, &s.height, &rest) != 2) return std::nullopt;
    if (s.width <= 0 || s.height <= 0) return std::nullopt;
    return s;
}

std::string FormatSavedSize(const Size& s) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%g %g", s.width, s.height);
    return buf;
}

namespace {
double overlap(const Rect& a, const Rect& b) {
    double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return w > 0 && h > 0 ? w * h : 0;
}
}  // namespace

std::optional<Screen> ScreenWithMostOf(const Rect& frame, const std::vector<Screen>& screens) {
    std::optional<Screen> best;
    double bestArea = 0;
    for (const Screen& s : screens) {
        double a = overlap(frame, s.frame);
        if (a > bestArea) {
            bestArea = a;
            best = s;
        }
    }
    return best;
}

}  // namespace folvane
