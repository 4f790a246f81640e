#include "platform/linux/session/DBusLink.h"

#include <dbus/dbus.h>

#include <cstring>
#include <utility>

namespace folvane::platform_linux {

// --- Replies -----------------------------------------------------------------------------------

DBusReply::DBusReply(DBusMessage* message) : message_(message) {}
DBusReply::DBusReply(DBusReply&& o) noexcept : message_(std::exchange(o.message_, nullptr)) {}
DBusReply& DBusReply::operator=(DBusReply&& o) noexcept {
    std::swap(message_, o.message_);
    return *this;
}
DBusReply::~DBusReply() {
    if (message_) dbus_message_unref(message_);
}

bool DBusReply::is(const char* signature) const {
    return message_ && dbus_message_get_type(message_) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
           std::strcmp(dbus_message_get_signature(message_), signature) == 0;
}

bool DBusReply::refused() const {
    if (!message_ || dbus_message_get_type(message_) != DBUS_MESSAGE_TYPE_ERROR) return false;
    const char* name = dbus_message_get_error_name(message_);
    return name && std::strcmp(name, DBUS_ERROR_NO_REPLY) != 0 && std::strcmp(name, DBUS_ERROR_DISCONNECTED) != 0 &&
           std::strcmp(name, DBUS_ERROR_TIMEOUT) != 0;
}

namespace {

template <class T, int Type>
std::optional<T> basic(const DBusReply& reply, const char* signature) {
    if (!reply.is(signature)) return std::nullopt;
    DBusMessageIter it;
    dbus_message_iter_init(reply.get(), &it);
    if (dbus_message_iter_get_arg_type(&it) != Type) return std::nullopt;
    T value{};
    dbus_message_iter_get_basic(&it, &value);
    return value;
}

}  // namespace

std::optional<int> DBusReply::int32() const {
    auto v = basic<dbus_int32_t, DBUS_TYPE_INT32>(*this, "i");
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

std::optional<unsigned> DBusReply::uint32() const {
    auto v = basic<dbus_uint32_t, DBUS_TYPE_UINT32>(*this, "u");
    return v ? std::optional<unsigned>(unsigned(*v)) : std::nullopt;
}

std::optional<std::string> DBusReply::string() const {
    auto v = basic<const char*, DBUS_TYPE_STRING>(*this, "s");
    return v ? std::optional<std::string>(*v ? *v : "") : std::nullopt;
}

std::optional<std::string> DBusReply::variantString() const {
    if (!is("v")) return std::nullopt;
    DBusMessageIter it, inner;
    dbus_message_iter_init(message_, &it);
    dbus_message_iter_recurse(&it, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) return std::nullopt;
    const char* s = nullptr;
    dbus_message_iter_get_basic(&inner, &s);
    return std::string(s ? s : "");
}

std::optional<std::pair<int, int>> DBusReply::twoInts() const {
    if (!is("ii")) return std::nullopt;
    dbus_int32_t a = 0, b = 0;
    DBusMessageIter it;
    dbus_message_iter_init(message_, &it);
    dbus_message_iter_get_basic(&it, &a);
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &b);
    return std::pair<int, int>{int(a), int(b)};
}

std::optional<std::array<int, 4>> DBusReply::fourInts() const {
    if (!is("(iiii)")) return std::nullopt;
    DBusMessageIter it, box;
    dbus_message_iter_init(message_, &it);
    dbus_message_iter_recurse(&it, &box);
    std::array<int, 4> out{};
    for (int& v : out) {
        dbus_int32_t n = 0;
        dbus_message_iter_get_basic(&box, &n);
        v = int(n);
        dbus_message_iter_next(&box);
    }
    return out;
}

std::optional<std::vector<unsigned>> DBusReply::uints() const {
    if (!is("au")) return std::nullopt;
    DBusMessageIter it, array;
    dbus_message_iter_init(message_, &it);
    dbus_message_iter_recurse(&it, &array);
    std::vector<unsigned> out;
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32) {
        dbus_uint32_t v = 0;
        dbus_message_iter_get_basic(&array, &v);
        out.push_back(unsigned(v));
        dbus_message_iter_next(&array);
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> DBusReply::references() const {
    if (!is("a(so)")) return std::nullopt;
    DBusMessageIter it, array;
    dbus_message_iter_init(message_, &it);
    dbus_message_iter_recurse(&it, &array);
    std::vector<std::pair<std::string, std::string>> out;
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        DBusMessageIter item;
        dbus_message_iter_recurse(&array, &item);
        const char* name = nullptr;
        const char* path = nullptr;
        dbus_message_iter_get_basic(&item, &name);
        dbus_message_iter_next(&item);
        dbus_message_iter_get_basic(&item, &path);
        out.emplace_back(name ? name : "", path ? path : "");
        dbus_message_iter_next(&array);
    }
    return out;
}

// --- Calls in flight ---------------------------------------------------------------------------

DBusPending::DBusPending(DBusPending&& o) noexcept : pending_(std::exchange(o.pending_, nullptr)) {}
DBusPending& DBusPending::operator=(DBusPending&& o) noexcept {
    std::swap(pending_, o.pending_);
    return *this;
}
DBusPending::~DBusPending() {
    if (pending_) {
        dbus_pending_call_cancel(pending_);
        dbus_pending_call_unref(pending_);
    }
}

DBusReply DBusPending::wait() {
    if (!pending_) return DBusReply();
    dbus_pending_call_block(pending_);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending_);
    dbus_pending_call_unref(std::exchange(pending_, nullptr));
    // A call that timed out is answered by libdbus itself with a NoReply error: no reply.
    return DBusReply(reply);
}

// --- Building calls ----------------------------------------------------------------------------

DBusCall::DBusCall(const char* destination, const char* path, const char* interface, const char* method)
    : message_(dbus_message_new_method_call(destination, path, interface, method)) {}
DBusCall::DBusCall(DBusCall&& o) noexcept : message_(std::exchange(o.message_, nullptr)) {}
DBusCall::~DBusCall() {
    if (message_) dbus_message_unref(message_);
}

DBusCall&& DBusCall::with(const char* s) && {
    if (message_) dbus_message_append_args(message_, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
    return std::move(*this);
}
DBusCall&& DBusCall::with(const std::string& s) && { return std::move(*this).with(s.c_str()); }
DBusCall&& DBusCall::withInt(int v) && {
    dbus_int32_t value = v;
    if (message_) dbus_message_append_args(message_, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
    return std::move(*this);
}
DBusCall&& DBusCall::withUint(unsigned v) && {
    dbus_uint32_t value = v;
    if (message_) dbus_message_append_args(message_, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
    return std::move(*this);
}
DBusCall&& DBusCall::withBool(bool v) && {
    dbus_bool_t value = v;
    if (message_) dbus_message_append_args(message_, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    return std::move(*this);
}

DBusCall&& DBusCall::withStateRule(std::initializer_list<int> states) && {
    if (!message_) return std::move(*this);
    constexpr dbus_int32_t kMatchAll = 1, kMatchNone = 3;  // the Collection's match types
    dbus_int32_t words[2] = {0, 0};
    for (int s : states) words[s / 32] |= dbus_int32_t(1u << (s % 32));
    const dbus_bool_t invert = FALSE;
    DBusMessageIter it, rule;
    // An array of the rule: of these 32-bit numbers, or empty with the given element type.
    auto array = [&rule](const char* type, std::initializer_list<dbus_int32_t> numbers) {
        DBusMessageIter items;
        dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, type, &items);
        for (dbus_int32_t n : numbers) dbus_message_iter_append_basic(&items, DBUS_TYPE_INT32, &n);
        dbus_message_iter_close_container(&rule, &items);
    };
    dbus_message_iter_init_append(message_, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
    array("i", {words[0], words[1]});
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchAll);
    array("{ss}", {});  // no attributes
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchNone);
    array("i", {0, 0, 0, 0});  // no roles
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchNone);
    array("s", {});  // no interfaces
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchNone);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
    dbus_message_iter_close_container(&it, &rule);
    return std::move(*this);
}

// --- The connection ----------------------------------------------------------------------------

std::unique_ptr<DBusLink> DBusLink::Open(const std::string& address) {
    if (address.empty()) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
    if (c && !dbus_bus_register(c, &error)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        c = nullptr;
    }
    dbus_error_free(&error);
    if (!c) return nullptr;
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    return std::unique_ptr<DBusLink>(new DBusLink(c));
}

std::unique_ptr<DBusLink> DBusLink::OpenSession() {
    DBusError error;
    dbus_error_init(&error);
    // Registered with the bus already; libdbus would end the process when the bus goes away.
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (!c) return nullptr;
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    return std::unique_ptr<DBusLink>(new DBusLink(c));
}

DBusLink::~DBusLink() {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

bool DBusLink::connected() const { return dbus_connection_get_is_connected(connection_); }

DBusPending DBusLink::send(DBusCall call, int timeoutMs) {
    DBusPendingCall* pending = nullptr;
    if (!call.get() || !dbus_connection_send_with_reply(connection_, call.get(), &pending, timeoutMs)) return {};
    return DBusPending(pending);  // null when the connection is closed: waits for nothing
}

bool DBusLink::emitSignal(const char* path, const std::string& interface, const std::string& member,
                          const std::optional<std::string>& argument) {
    DBusMessage* signal = dbus_message_new_signal(path, interface.c_str(), member.c_str());
    if (!signal) return false;
    bool ok = true;
    if (argument) {
        const char* s = argument->c_str();
        ok =
            dbus_validate_utf8(s, nullptr) && dbus_message_append_args(signal, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
    }
    ok = ok && dbus_connection_send(connection_, signal, nullptr);
    dbus_message_unref(signal);
    if (ok) dbus_connection_flush(connection_);
    return ok;
}

void DBusLink::discardUnsolicited() {
    dbus_connection_read_write(connection_, 0);
    while (DBusMessage* m = dbus_connection_pop_message(connection_)) dbus_message_unref(m);
}

bool SplitSignalName(const std::string& name, std::string& interface, std::string& member) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    interface = name.substr(0, dot);
    member = name.substr(dot + 1);
    return dbus_validate_interface(interface.c_str(), nullptr) && dbus_validate_member(member.c_str(), nullptr);
}

}  // namespace folvane::platform_linux
