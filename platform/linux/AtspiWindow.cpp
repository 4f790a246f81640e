#include "platform/linux/AtspiWindow.h"

namespace folvane::platform_linux {

namespace {

std::optional<AtspiRect> extents(AtspiAccessible* node, AtspiCoordType type) {
    GError* error = nullptr;
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (!component) return std::nullopt;
    AtspiRect* rect = atspi_component_get_extents(component, type, &error);
    g_object_unref(component);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!rect) return std::nullopt;
    AtspiRect out = *rect;
    g_free(rect);
    // A window that is not drawn has no place (GTK reports the least integer).
    if (out.x == G_MININT || out.y == G_MININT) return std::nullopt;
    return out;
}

class WindowElement final : public AXElement {
public:
    WindowElement(GRef<AtspiAccessible> node, PrimaryCorner corner) : node_(std::move(node)), corner_(std::move(corner)) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute == ax::Title) {
            gchar* name = atspi_accessible_get_name(node_.get(), nullptr);
            if (!name) return axerr::NoValue;
            value = AXValue::ofString(name);
            g_free(name);
            return axerr::Success;
        }
        if (attribute != ax::Size && attribute != ax::Position) return axerr::AttributeUnsupported;
        auto screen = extents(node_.get(), ATSPI_COORD_TYPE_SCREEN);
        if (!screen) return axerr::CannotComplete;
        if (attribute == ax::Size) {
            value = AXValue::ofSize(Size{double(screen->width), double(screen->height)});
            return axerr::Success;
        }
        auto relative = extents(node_.get(), ATSPI_COORD_TYPE_WINDOW);
        if (!relative || (relative->x == screen->x && relative->y == screen->y)) return axerr::NoValue;
        auto corner = corner_ ? corner_() : std::nullopt;
        if (!corner) return axerr::NoValue;
        value = AXValue::ofPoint(Point{screen->x - corner->x, screen->y - corner->y});
        return axerr::Success;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    GRef<AtspiAccessible> node_;
    PrimaryCorner corner_;
};

class ApplicationElement final : public AXElement {
public:
    ApplicationElement(GRef<AtspiAccessible> app, PrimaryCorner corner) : app_(std::move(app)), corner_(std::move(corner)) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute != ax::FocusedWindow) return axerr::AttributeUnsupported;
        gint n = atspi_accessible_get_child_count(app_.get(), nullptr);
        for (gint i = 0; i < n; ++i) {
            auto window = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(app_.get(), i, nullptr));
            if (!window) continue;
            auto states = GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(window.get()));
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)) {
                value = AXValue::ofElement(std::make_shared<WindowElement>(std::move(window), corner_));
                return axerr::Success;
            }
        }
        return axerr::NoValue;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    GRef<AtspiAccessible> app_;
    PrimaryCorner corner_;
};

}  // namespace

AXRef AtspiApplicationElement(GRef<AtspiAccessible> app, PrimaryCorner corner) {
    return std::make_shared<ApplicationElement>(std::move(app), std::move(corner));
}

}  // namespace folvane::platform_linux
