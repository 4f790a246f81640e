#include "platform/sim/SimAccessibility.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

namespace {

std::string Num(double v) {
    if (std::floor(v) == v) return std::to_string(static_cast<long long>(v));
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

int Answer(const std::optional<AXValue>& v, AXValue& out) {
    if (!v || v->kind == AXValue::Kind::None) return axerr::NoValue;
    out = *v;
    return axerr::Success;
}

class WindowElement final : public AXElement {
public:
    explicit WindowElement(std::shared_ptr<SimAXWindow> w) : w_(std::move(w)) {}
    int copyAttributeValue(const std::string& a, AXValue& out) override {
        if (w_->readError) return w_->readError;
        if (a == ax::Title) return Answer(w_->title ? std::optional(AXValue::ofString(*w_->title)) : std::nullopt, out);
        if (a == ax::Document)
            return Answer(w_->document ? std::optional(AXValue::ofString(*w_->document)) : std::nullopt, out);
        if (a == ax::Subrole)
            return Answer(w_->subrole ? std::optional(AXValue::ofString(*w_->subrole)) : std::nullopt, out);
        if (a == ax::Position) return w_->positionUntold ? axerr::NoValue : Answer(AXValue::ofPoint(w_->position), out);
        if (a == ax::Size) return Answer(AXValue::ofSize(w_->size), out);
        if (a == ax::FullScreen) return Answer(AXValue::ofBoolean(w_->fullScreen), out);
        return axerr::AttributeUnsupported;
    }
    int setAttributeValue(const std::string& a, const AXValue& v) override {
        if (a == ax::Position && v.kind == AXValue::Kind::Point) {
            if (w_->refusesPosition) return axerr::CannotComplete;
            w_->position = v.point;
            w_->changes.push_back("position " + Num(v.point.x) + "," + Num(v.point.y));
            return axerr::Success;
        }
        if (a == ax::Size && v.kind == AXValue::Kind::Size) {
            if (w_->refusesSize) return axerr::CannotComplete;
            w_->size = v.size;
            w_->changes.push_back("size " + Num(v.size.width) + "x" + Num(v.size.height));
            return axerr::Success;
        }
        if (a == ax::FullScreen && v.kind == AXValue::Kind::Boolean) {
            if (w_->refusesFullScreen) return axerr::CannotComplete;
            w_->fullScreen = v.boolean;
            w_->changes.push_back(std::string("fullScreen ") + (v.boolean ? "1" : "0"));
            return axerr::Success;
        }
        return axerr::AttributeUnsupported;
    }
    int performAction(const std::string& action) override {
        if (action != ax::Raise) return axerr::ActionUnsupported;
        w_->changes.push_back(action);
        return axerr::Success;
    }

private:
    std::shared_ptr<SimAXWindow> w_;
};

class FocusedElement final : public AXElement {
public:
    explicit FocusedElement(std::shared_ptr<SimApp> app) : app_(std::move(app)) {}
    int copyAttributeValue(const std::string& a, AXValue& out) override {
        if (a == ax::SelectedText) return Answer(app_->selectedText, out);
        return axerr::AttributeUnsupported;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    std::shared_ptr<SimApp> app_;
};

class ApplicationElement final : public AXElement {
public:
    explicit ApplicationElement(std::shared_ptr<SimApp> app) : app_(std::move(app)) {}
    int copyAttributeValue(const std::string& a, AXValue& out) override {
        if (a == ax::Windows) {
            if (app_->windowsError) return app_->windowsError;
            std::vector<AXRef> list;
            for (const auto& w : app_->windows) list.push_back(std::make_shared<WindowElement>(w));
            out = AXValue::ofElements(std::move(list));
            return axerr::Success;
        }
        if (a == ax::FocusedWindow) {
            if (!app_->focusedWindow) return axerr::NoValue;
            out = AXValue::ofElement(std::make_shared<WindowElement>(app_->focusedWindow));
            return axerr::Success;
        }
        if (a == ax::FocusedUIElement) {
            if (!app_->hasFocusedElement) return axerr::NoValue;
            out = AXValue::ofElement(std::make_shared<FocusedElement>(app_));
            return axerr::Success;
        }
        return axerr::AttributeUnsupported;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    std::shared_ptr<SimApp> app_;
};

class SystemWideElement final : public AXElement {
public:
    SystemWideElement(SimDesktop& desktop, bool trusted) : desktop_(desktop), trusted_(trusted) {}
    int copyAttributeValue(const std::string& a, AXValue& out) override {
        if (!trusted_) return axerr::APIDisabled;
        if (a == ax::FocusedApplication) {
            auto app = desktop_.frontmostApp();
            if (!app || !app->addressable) return axerr::NoValue;
            out = AXValue::ofElement(std::make_shared<ApplicationElement>(app));
            return axerr::Success;
        }
        if (a != ax::FocusedUIElement) return axerr::AttributeUnsupported;
        auto app = desktop_.frontmostApp();
        if (!app || !app->hasFocusedElement) return axerr::NoValue;
        out = AXValue::ofElement(std::make_shared<FocusedElement>(app));
        return axerr::Success;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    SimDesktop& desktop_;
    bool trusted_;
};

// Without trust every read, write and action fails as the platform's would.
class Untrusted final : public AXElement {
public:
    int copyAttributeValue(const std::string&, AXValue&) override { return axerr::APIDisabled; }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::APIDisabled; }
    int performAction(const std::string&) override { return axerr::APIDisabled; }
};

}  // namespace

AXRef SimAccessibility::systemWideElement() { return std::make_shared<SystemWideElement>(desktop_, trusted); }

AXRef SimAccessibility::applicationElement(int pid) {
    // As the Linux backend: a session that shows no program the others' windows hands over none.
    if (!desktop_.platform().session.otherWindows) return nullptr;
    auto app = desktop_.appWithPid(pid);
    if (!app || !app->addressable) return nullptr;
    if (!trusted) return std::make_shared<Untrusted>();
    return std::make_shared<ApplicationElement>(app);
}

}  // namespace folvane::sim
