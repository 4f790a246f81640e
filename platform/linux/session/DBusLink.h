// Plain D-Bus calls with libdbus, for the pieces that the capture processes share with the resident
// application (the accessibility bus, a signal posted on the session bus). No main loop: each call
// blocks until its reply, and several calls can be in flight at once (send them, then wait for
// each), so a question asked of many peers costs one round trip.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct DBusConnection;
struct DBusMessage;
struct DBusPendingCall;

namespace folvane::platform_linux {

// A reply (or an error reply, or none when the peer did not answer in time).
class DBusReply {
public:
    DBusReply() = default;
    explicit DBusReply(DBusMessage* message);  // takes over the reference
    DBusReply(DBusReply&&) noexcept;
    DBusReply& operator=(DBusReply&&) noexcept;
    DBusReply(const DBusReply&) = delete;
    DBusReply& operator=(const DBusReply&) = delete;
    ~DBusReply();

    // A method return (not an error) whose arguments have this signature.
    bool is(const char* signature) const;
    // The peer answered that it has no such method or interface (as opposed to no answer at all).
    bool refused() const;
    DBusMessage* get() const { return message_; }

    // The readers of the replies the program asks for; none when the signature differs.
    std::optional<int> int32() const;                    // "i"
    std::optional<unsigned> uint32() const;              // "u"
    std::optional<std::string> string() const;           // "s"
    std::optional<std::string> variantString() const;    // "v" holding "s"
    std::optional<std::pair<int, int>> twoInts() const;  // "ii"
    std::optional<std::array<int, 4>> fourInts() const;  // "(iiii)"
    std::optional<std::vector<unsigned>> uints() const;  // "au"
    // "a(so)": object references, (bus name, object path).
    std::optional<std::vector<std::pair<std::string, std::string>>> references() const;

private:
    DBusMessage* message_ = nullptr;
};

// A call in flight.
class DBusPending {
public:
    DBusPending() = default;
    explicit DBusPending(DBusPendingCall* pending) : pending_(pending) {}
    DBusPending(DBusPending&&) noexcept;
    DBusPending& operator=(DBusPending&&) noexcept;
    DBusPending(const DBusPending&) = delete;
    DBusPending& operator=(const DBusPending&) = delete;
    ~DBusPending();
    // Waits for the reply (at most the call's timeout).
    DBusReply wait();

private:
    DBusPendingCall* pending_ = nullptr;
};

// A method call being built: the destination, the object, the method and its arguments.
class DBusCall {
public:
    DBusCall(const char* destination, const char* path, const char* interface, const char* method);
    DBusCall(DBusCall&&) noexcept;
    DBusCall(const DBusCall&) = delete;
    DBusCall& operator=(const DBusCall&) = delete;
    ~DBusCall();
    DBusCall&& with(const std::string& s) &&;  // s (valid UTF-8)
    DBusCall&& with(const char* s) &&;         // s
    DBusCall&& withInt(int v) &&;              // i
    DBusCall&& withUint(unsigned v) &&;        // u
    DBusCall&& withBool(bool v) &&;            // b
    // The Collection match rule "(aiia{ss}iaiiasib)" that matches every accessible holding all of
    // the given states (bit numbers of the state set) and says nothing of the rest.
    DBusCall&& withStateRule(std::initializer_list<int> states) &&;
    DBusMessage* get() const { return message_; }

private:
    DBusMessage* message_ = nullptr;
};

// One connection of our own, to a bus named by its address.
class DBusLink {
public:
    // Connects and says hello to the bus; none when it cannot be reached or does not answer.
    static std::unique_ptr<DBusLink> Open(const std::string& address);
    // The session bus (DBUS_SESSION_BUS_ADDRESS), a private connection.
    static std::unique_ptr<DBusLink> OpenSession();
    ~DBusLink();
    DBusLink(const DBusLink&) = delete;
    DBusLink& operator=(const DBusLink&) = delete;

    bool connected() const;
    // Sends the call; its reply is waited for with wait(). A call that could not be sent waits
    // for nothing and answers none.
    DBusPending send(DBusCall call, int timeoutMs);
    DBusReply call(DBusCall call, int timeoutMs) { return send(std::move(call), timeoutMs).wait(); }
    // A broadcast signal (no destination) with no argument or one string; waits until it has left
    // the process. False when it could not be sent.
    bool emitSignal(const char* path, const std::string& interface, const std::string& member,
                    const std::optional<std::string>& argument);
    // Drops messages nobody asked for (the bus's NameAcquired), so a long-lived link keeps no queue.
    void discardUnsolicited();

private:
    explicit DBusLink(DBusConnection* connection) : connection_(connection) {}
    DBusConnection* connection_;
};

// A distributed notification's name as a signal: the interface up to its last "." and the member
// after it; false when the name cannot be a signal.
bool SplitSignalName(const std::string& name, std::string& interface, std::string& member);

}  // namespace folvane::platform_linux
