// The AT-SPI accessibility bus, asked with plain D-Bus calls (DBusLink) and nothing cached: the
// few questions the program puts (which application is a process, the focused accessible, the text
// of its selections, a window's document) each cost a round trip or two, and a capture process
// pays for no more than it asks. One connection per process, found as AT-SPI's own clients find it:
// AT_SPI_BUS_ADDRESS, else the address an X11 session publishes on its root window (AT_SPI_BUS),
// else org.a11y.Bus.GetAddress on the session bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/session/DBusLink.h"

namespace folvane::platform_linux {

class X11Session;

// An accessible: its application's name on the accessibility bus and its object path.
struct AtspiRef {
    std::string bus;
    std::string path;
};

// State numbers of AT-SPI's state set (bits of GetState's two words).
namespace atspi_state {
inline constexpr int Active = 1;
inline constexpr int Focused = 12;
inline constexpr int Showing = 25;
}  // namespace atspi_state

class AtspiBus {
public:
    // The process's connection; none when the bus does not answer. It is opened on first use
    // (reading the X11 session's published address first when x11 is given) and again when the
    // bus went away. With verify, a connection opened earlier is asked whether the bus still
    // answers (one round trip).
    static AtspiBus* Get(X11Session* x11 = nullptr, bool verify = false);

    // The registered applications, in the registry's order.
    std::vector<AtspiRef> applications();
    // The registered application whose process is pid (the processes of all applications are
    // asked at once).
    std::optional<AtspiRef> applicationOf(int pid);
    // An application and its process (its connection's, as the accessibility bus knows it; none
    // when the bus does not name it).
    struct Application {
        AtspiRef ref;
        std::optional<int> pid;
    };
    // The first application, in the registry's order, with an active window, among those of
    // other processes than pid, which is not asked at all (a process asking about its own
    // accessibles from the thread that serves them would wait for itself until the call times out).
    std::optional<Application> activeApplicationBesides(int pid);
    std::vector<AtspiRef> children(const AtspiRef& node);
    // The state sets of several accessibles, asked at once (none for one that did not answer).
    std::vector<std::optional<std::uint64_t>> states(const std::vector<AtspiRef>& nodes);
    static bool Has(const std::optional<std::uint64_t>& states, int state) { return states && (*states >> state) & 1; }
    // An accessible's extents (Component.GetExtents) on the screen or within its window.
    enum class Coordinates : unsigned { Screen = 0, Window = 1 };
    struct Extents {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Extents> extents(const AtspiRef& node, Coordinates type);
    std::optional<std::string> name(const AtspiRef& node);
    // The focused accessible under an application, asked in one call (Collection). supported is
    // false when the application has no Collection.
    std::optional<AtspiRef> focusedByCollection(const AtspiRef& app, bool& supported);
    // The focused accessible found by walking the showing part of the tree, breadth first, over at
    // most limit accessibles.
    std::optional<AtspiRef> focusedByWalking(const AtspiRef& app, int limit);
    // The text of the accessible's selections, joined by line feeds ("" when nothing is selected);
    // none when it has no Text interface (unsupported) or did not answer.
    std::optional<std::string> selectedText(const AtspiRef& node, bool& unsupported);
    // A document attribute (Document.GetAttributeValue); none when the accessible is no document.
    std::optional<std::string> documentAttribute(const AtspiRef& node, const char* attribute);
    // The DocURL of the first document accessible under top (top included; breadth first, over at
    // most limit accessibles); none when there is none or it is empty.
    std::optional<std::string> documentUnder(const AtspiRef& top, int limit = 400);

private:
    // The processes of several applications, asked at once (none for one the bus did not name).
    std::vector<std::optional<int>> processesOf(const std::vector<AtspiRef>& apps);
    explicit AtspiBus(std::unique_ptr<DBusLink> link) : link_(std::move(link)) {}
    std::unique_ptr<DBusLink> link_;
};

}  // namespace folvane::platform_linux
