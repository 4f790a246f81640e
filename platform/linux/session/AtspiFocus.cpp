#include "platform/linux/session/AtspiFocus.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/session/AtspiBus.h"
#include "platform/linux/session/AtspiWindow.h"
#include "platform/linux/session/ProcessInfo.h"

namespace folvane::platform_linux {

namespace {

constexpr int kWalkLimit = 4000;  // accessibles visited looking for the focus without Collection
// An application that has just had its keyboard focus back (a hot key's grab ended a moment ago)
// may not have told its widgets yet: it is looked at again a few times before it counts as having
// no focused element.
constexpr int kFocusLooks = 5;
constexpr auto kFocusLookGap = std::chrono::milliseconds(20);

class FocusedElement final : public AXElement {
public:
    explicit FocusedElement(AtspiRef node) : node_(std::move(node)) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute != ax::SelectedText) return axerr::AttributeUnsupported;
        AtspiBus* bus = AtspiBus::Get();
        if (!bus) return axerr::CannotComplete;
        bool unsupported = false;
        std::optional<std::string> selected = bus->selectedText(node_, unsupported);
        if (!selected) return unsupported ? axerr::AttributeUnsupported : axerr::CannotComplete;
        value = AXValue::ofString(std::move(*selected));
        return axerr::Success;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    AtspiRef node_;
};

std::optional<AtspiRef> activeRefBesidesUs(AtspiBus& bus) {
    auto active = bus.activeApplicationBesides(::getpid());
    if (!active) return std::nullopt;
    return std::move(active->ref);
}

class SystemWideElement final : public AXElement {
public:
    SystemWideElement(std::function<std::optional<int>()> frontmostPid, PrimaryCorner corner, X11Session* x11)
        : frontmostPid_(std::move(frontmostPid)), corner_(std::move(corner)), x11_(x11) {}

    int copyAttributeValue(const std::string& attribute, AXValue& value) override {
        if (attribute != ax::FocusedUIElement && attribute != ax::FocusedApplication)
            return axerr::AttributeUnsupported;
        std::optional<int> pid = frontmostPid_();
        AtspiBus* bus = AtspiBus::Get(x11_);
        if (!bus) return axerr::CannotComplete;
        // Our own windows are not asked: this process would wait for its own answer.
        std::optional<AtspiRef> app = pid ? bus->applicationOf(*pid) : activeRefBesidesUs(*bus);
        if (!app) return axerr::NoValue;
        if (attribute == ax::FocusedApplication) {
            value = AXValue::ofElement(AtspiApplicationElement(std::move(*app), corner_));
            return axerr::Success;
        }
        std::optional<AtspiRef> focused;
        for (int look = 0; look < kFocusLooks && !focused; ++look) {
            if (look) std::this_thread::sleep_for(kFocusLookGap);
            bool supported = false;
            focused = bus->focusedByCollection(*app, supported);
            if (!supported) focused = bus->focusedByWalking(*app, kWalkLimit);
        }
        if (!focused) return axerr::NoValue;
        value = AXValue::ofElement(std::make_shared<FocusedElement>(std::move(*focused)));
        return axerr::Success;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    std::function<std::optional<int>()> frontmostPid_;
    PrimaryCorner corner_;
    X11Session* x11_;
};

}  // namespace

AXRef AtspiSystemWideElement(std::function<std::optional<int>()> frontmostPid, PrimaryCorner corner, X11Session* x11) {
    return std::make_shared<SystemWideElement>(std::move(frontmostPid), std::move(corner), x11);
}

namespace {

// Another process of this executable (the resident application, seen from a capture process).
bool runsOurExecutable(int pid) {
    const std::string ours = ProcessExecutable(::getpid());
    return !ours.empty() && ProcessExecutable(pid) == ours;
}

}  // namespace

std::optional<RunningApplication> AtspiActiveApplication(const std::string& ownIdentifier, X11Session* x11) {
    AtspiBus* bus = AtspiBus::Get(x11);
    if (!bus) return std::nullopt;
    std::optional<AtspiBus::Application> app = bus->activeApplicationBesides(::getpid());
    if (!app || !app->pid) return std::nullopt;
    const int pid = *app->pid;
    if (runsOurExecutable(pid)) return RunningApplication{pid, ownIdentifier};
    std::string identifier = LaunchedDesktopIdentifier(pid);
    if (identifier.empty()) identifier = bus->name(app->ref).value_or("");
    return RunningApplication{pid, identifier};
}

bool AccessibilityBusAnswers(X11Session* x11) { return AtspiBus::Get(x11, true) != nullptr; }

}  // namespace folvane::platform_linux
