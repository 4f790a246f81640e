// Points, sizes and rectangles in desktop coordinates (origin at the bottom-left of the primary
// display, y up), in points, as doubles; and their platform string forms used in log lines.
#pragma once

#include <string>

namespace folvane {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // The rectangle shrunk by dx on the left and right and by dy at the bottom and top.
    Rect insetBy(double dx, double dy) const {
        return {{origin.x + dx, origin.y + dy}, {size.width - 2 * dx, size.height - 2 * dy}};
    }
};

inline Rect makeRect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

// "{x, y}", each number as "%.17g" writes it.
std::string StringFromPoint(Point p);
// "{w, h}".
std::string StringFromSize(Size s);
// "{{x, y}, {w, h}}".
std::string StringFromRect(const Rect& r);

}  // namespace folvane
