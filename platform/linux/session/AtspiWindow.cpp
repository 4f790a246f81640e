#include "platform/linux/session/AtspiWindow.h"

#include <climits>

namespace folvane::platform_linux {

namespace {

std::optional<AtspiBus::Extents> extents(const AtspiRef& node, AtspiBus::Coordinates type) {
    AtspiBus* bus = AtspiBus::Get();
    if (!bus) return std::nullopt;
    auto out = bus->extents(node, type);
    // A window that is not drawn has no place (GTK reports the least integer).
    if (!out || out->x == INT_MIN || out->y == INT_MIN) return std::nullopt;
    return out;
}

class WindowElement final : public AXElement {
public:
    WindowElement(AtspiRef node, PrimaryCorner corner) : node_(std::move(node)), corner_(std::move(corner)) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute == ax::Title || attribute == ax::Document) {
            AtspiBus* bus = AtspiBus::Get();
            std::optional<std::string> text;
            if (bus) text = attribute == ax::Title ? bus->name(node_) : bus->documentUnder(node_);
            if (!text) return axerr::NoValue;
            value = AXValue::ofString(*text);
            return axerr::Success;
        }
        if (attribute != ax::Size && attribute != ax::Position) return axerr::AttributeUnsupported;
        auto screen = extents(node_, AtspiBus::Coordinates::Screen);
        if (!screen) return axerr::CannotComplete;
        if (attribute == ax::Size) {
            value = AXValue::ofSize(Size{double(screen->width), double(screen->height)});
            return axerr::Success;
        }
        auto relative = extents(node_, AtspiBus::Coordinates::Window);
        if (!relative || (relative->x == screen->x && relative->y == screen->y)) return axerr::NoValue;
        auto corner = corner_ ? corner_() : std::nullopt;
        if (!corner) return axerr::NoValue;
        value = AXValue::ofPoint(Point{screen->x - corner->x, screen->y - corner->y});
        return axerr::Success;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    AtspiRef node_;
    PrimaryCorner corner_;
};

class ApplicationElement final : public AXElement {
public:
    ApplicationElement(AtspiRef app, PrimaryCorner corner) : app_(std::move(app)), corner_(std::move(corner)) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute != ax::FocusedWindow) return axerr::AttributeUnsupported;
        AtspiBus* bus = AtspiBus::Get();
        if (!bus) return axerr::CannotComplete;
        const std::vector<AtspiRef> windows = bus->children(app_);
        const auto states = bus->states(windows);
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (AtspiBus::Has(states[i], atspi_state::Active)) {
                value = AXValue::ofElement(std::make_shared<WindowElement>(windows[i], corner_));
                return axerr::Success;
            }
        return axerr::NoValue;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    AtspiRef app_;
    PrimaryCorner corner_;
};

}  // namespace

AXRef AtspiApplicationElement(AtspiRef app, PrimaryCorner corner) {
    return std::make_shared<ApplicationElement>(std::move(app), std::move(corner));
}

}  // namespace folvane::platform_linux
