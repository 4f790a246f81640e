#include "platform/Geometry.h"

#include <cstdio>

namespace folvane {
namespace {
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
std::string pair(double a, double b) { return "{" + number(a) + ", " + number(b) + "}"; }
}  // namespace

std::string StringFromPoint(Point p) { return pair(p.x, p.y); }
std::string StringFromSize(Size s) { return pair(s.width, s.height); }
std::string StringFromRect(const Rect& r) {
    return "{" + StringFromPoint(r.origin) + ", " + StringFromSize(r.size) + "}";
}

}  // namespace folvane
