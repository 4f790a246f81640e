#include "platform/linux/session/AtspiBus.h"

#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

namespace {

constexpr int kBusTimeoutMs = 3000;  // the buses themselves
constexpr int kAppTimeoutMs = 1000;  // an application's answer
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

std::string addressFromSessionBus() {
    auto session = DBusLink::OpenSession();
    if (!session) return "";
    auto reply = session->call(DBusCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), kBusTimeoutMs);
    return reply.string().value_or("");
}

std::unique_ptr<DBusLink> connect(X11Session* x11) {
    if (const char* named = std::getenv("AT_SPI_BUS_ADDRESS"); named && *named)
        if (auto link = DBusLink::Open(named)) return link;
    if (x11 && x11->display())
        if (auto published = x11->text(x11->root(), "AT_SPI_BUS"))
            // A launcher that ended may have left its address behind: then the session bus is asked.
            if (auto link = DBusLink::Open(published->c_str())) return link;
    return DBusLink::Open(addressFromSessionBus());
}

bool busAnswers(DBusLink& link) {
    return link.call(DBusCall(kBusDaemon, kBusPath, "org.freedesktop.DBus.Peer", "Ping"), kBusTimeoutMs).is("");
}

std::vector<AtspiRef> refsOf(const DBusReply& reply) {
    std::vector<AtspiRef> out;
    if (auto refs = reply.references())
        for (auto& [bus, path] : *refs) out.push_back({bus, path});
    return out;
}

DBusCall on(const AtspiRef& node, const char* interface, const char* method) {
    return DBusCall(node.bus.c_str(), node.path.c_str(), interface, method);
}

}  // namespace

AtspiBus* AtspiBus::Get(X11Session* x11, bool verify) {
    static std::mutex mutex;
    static std::unique_ptr<AtspiBus> shared;
    std::lock_guard<std::mutex> lock(mutex);
    if (shared && (!shared->link_->connected() || (verify && !busAnswers(*shared->link_)))) shared.reset();
    if (!shared) {
        if (auto link = connect(x11)) shared.reset(new AtspiBus(std::move(link)));
    } else {
        shared->link_->discardUnsolicited();
    }
    return shared.get();
}

std::vector<AtspiRef> AtspiBus::applications() {
    return refsOf(link_->call(on({"org.a11y.atspi.Registry", kRoot}, kAccessible, "GetChildren"), kBusTimeoutMs));
}

std::optional<AtspiRef> AtspiBus::applicationOf(int pid) {
    const std::vector<AtspiRef> apps = applications();
    const auto processes = processesOf(apps);
    for (std::size_t i = 0; i < apps.size(); ++i)
        if (processes[i] == pid) return apps[i];
    return std::nullopt;
}

std::vector<std::optional<int>> AtspiBus::processesOf(const std::vector<AtspiRef>& apps) {
    std::vector<DBusPending> asked;
    for (const AtspiRef& app : apps)
        asked.push_back(link_->send(
            DBusCall(kBusDaemon, kBusPath, kBusDaemon, "GetConnectionUnixProcessID").with(app.bus), kBusTimeoutMs));
    std::vector<std::optional<int>> out;
    for (auto& a : asked) {
        auto pid = a.wait().uint32();
        out.push_back(pid && *pid != 0 ? std::optional(int(*pid)) : std::nullopt);
    }
    return out;
}

std::optional<AtspiBus::Application> AtspiBus::activeApplicationBesides(int pid) {
    std::vector<Application> others;
    {
        const std::vector<AtspiRef> all = applications();
        const auto processes = processesOf(all);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (processes[i] != pid) others.push_back({all[i], processes[i]});
    }
    std::vector<DBusPending> asked;
    for (const Application& app : others)
        asked.push_back(link_->send(on(app.ref, kAccessible, "GetChildren"), kAppTimeoutMs));
    std::vector<std::vector<AtspiRef>> windows;
    for (auto& a : asked) windows.push_back(refsOf(a.wait()));
    for (std::size_t i = 0; i < others.size(); ++i)
        for (const auto& s : states(windows[i]))
            if (Has(s, atspi_state::Active)) return others[i];
    return std::nullopt;
}

std::vector<AtspiRef> AtspiBus::children(const AtspiRef& node) {
    return refsOf(link_->call(on(node, kAccessible, "GetChildren"), kAppTimeoutMs));
}

std::optional<std::string> AtspiBus::name(const AtspiRef& node) {
    return link_->call(on(node, "org.freedesktop.DBus.Properties", "Get").with(kAccessible).with("Name"), kAppTimeoutMs)
        .variantString();
}

std::vector<std::optional<std::uint64_t>> AtspiBus::states(const std::vector<AtspiRef>& nodes) {
    std::vector<DBusPending> asked;
    for (const AtspiRef& n : nodes) asked.push_back(link_->send(on(n, kAccessible, "GetState"), kAppTimeoutMs));
    std::vector<std::optional<std::uint64_t>> out;
    for (auto& a : asked) {
        auto words = a.wait().uints();
        if (words && words->size() == 2) out.push_back(std::uint64_t((*words)[1]) << 32 | (*words)[0]);
        else out.push_back(std::nullopt);
    }
    return out;
}

std::optional<AtspiRef> AtspiBus::focusedByCollection(const AtspiRef& app, bool& supported) {
    constexpr unsigned kCanonicalOrder = 1;
    auto reply = link_->call(on(app, "org.a11y.atspi.Collection", "GetMatches")
                                 .withStateRule({atspi_state::Focused})
                                 .withUint(kCanonicalOrder)
                                 .withInt(1)
                                 .withBool(true),
                             kAppTimeoutMs);
    supported = reply.is("a(so)");
    std::vector<AtspiRef> found = refsOf(reply);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::optional<AtspiRef> AtspiBus::focusedByWalking(const AtspiRef& app, int limit) {
    std::deque<AtspiRef> queue{app};
    for (int visited = 0; !queue.empty() && visited < limit;) {
        const std::vector<AtspiRef> kids = children(queue.front());
        queue.pop_front();
        const auto kidStates = states(kids);
        // Breadth first: a showing child is looked at in the order it would be taken from the queue.
        for (std::size_t i = 0; i < kids.size() && visited < limit; ++i) {
            if (!Has(kidStates[i], atspi_state::Showing)) continue;
            ++visited;
            if (Has(kidStates[i], atspi_state::Focused)) return kids[i];
            queue.push_back(kids[i]);
        }
    }
    return std::nullopt;
}

std::optional<std::string> AtspiBus::selectedText(const AtspiRef& node, bool& unsupported) {
    constexpr const char* kText = "org.a11y.atspi.Text";
    unsupported = false;
    // The count and the first selection at once: one round trip for the usual single selection.
    DBusPending count = link_->send(on(node, kText, "GetNSelections"), kAppTimeoutMs);
    DBusPending first = link_->send(on(node, kText, "GetSelection").withInt(0), kAppTimeoutMs);
    DBusReply n = count.wait();
    if (!n.int32()) {
        unsupported = n.refused();
        return std::nullopt;
    }
    std::vector<DBusPending> ranges;
    ranges.push_back(std::move(first));
    for (int i = 1; i < *n.int32(); ++i)
        ranges.push_back(link_->send(on(node, kText, "GetSelection").withInt(i), kAppTimeoutMs));
    std::vector<DBusPending> texts;
    for (int i = 0; i < *n.int32(); ++i)
        if (auto r = ranges[std::size_t(i)].wait().twoInts())
            texts.push_back(
                link_->send(on(node, kText, "GetText").withInt(r->first).withInt(r->second), kAppTimeoutMs));
    std::string selected;
    for (auto& t : texts) {
        std::string part = t.wait().string().value_or("");
        if (part.empty()) continue;
        if (!selected.empty()) selected += "\n";
        selected += part;
    }
    return selected;
}

std::optional<AtspiBus::Extents> AtspiBus::extents(const AtspiRef& node, Coordinates type) {
    auto box = link_->call(on(node, "org.a11y.atspi.Component", "GetExtents").withUint(unsigned(type)), kAppTimeoutMs)
                   .fourInts();
    if (!box) return std::nullopt;
    return Extents{(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
}

std::optional<std::string> AtspiBus::documentAttribute(const AtspiRef& node, const char* attribute) {
    return link_->call(on(node, "org.a11y.atspi.Document", "GetAttributeValue").with(attribute), kAppTimeoutMs)
        .string();
}

std::optional<std::string> AtspiBus::documentUnder(const AtspiRef& top, int limit) {
    std::deque<AtspiRef> queue{top};
    for (int seen = 0; !queue.empty() && seen < limit; ++seen) {
        AtspiRef node = std::move(queue.front());
        queue.pop_front();
        if (auto url = documentAttribute(node, "DocURL"); url && !url->empty()) return url;
        for (AtspiRef& child : children(node)) queue.push_back(std::move(child));
    }
    return std::nullopt;
}

}  // namespace folvane::platform_linux
