#include "platform/linux/gtk/PortalHotKeys.h"

#include <atomic>

#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

std::string NextToken() {
    static std::atomic<int> counter{0};
    return "folvane" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Where the portal answers a request made with this token: the caller's unique name without its
// colon, dots made underscores.
std::string RequestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace

std::string PortalTrigger(const std::string& key, unsigned modifiers) {
    std::string t;
    if (modifiers & (unsigned(Modifier::Command) | unsigned(Modifier::Control))) t += "CTRL+";
    if (modifiers & unsigned(Modifier::Option)) t += "ALT+";
    if (modifiers & unsigned(Modifier::Shift)) t += "SHIFT+";
    return t + key;
}

// One binding: the session bus, the portal session and the keys, kept alive by the calls in
// flight and by the hot keys object; a destroyed PortalHotKeys leaves `pressed` empty.
struct PortalHotKeys::Binding {
    GRef<GDBusConnection> bus;
    std::vector<HotKeyRequest> keys;
    std::function<void(std::vector<HotKeyOutcome>)> done;
    std::function<void(int)> pressed;
    std::string session;
    std::string portalOwner;  // the unique name of the portal: only its signals count
    guint activated = 0;

    ~Binding() {
        if (bus && activated) g_dbus_connection_signal_unsubscribe(bus.get(), activated);
    }

    void finish(std::vector<HotKeyOutcome> outcomes) {
        if (!done) return;
        auto d = std::move(done);
        done = nullptr;
        d(std::move(outcomes));
    }
    void finishAll(HotKeyOutcome::Route route) {
        finish(std::vector<HotKeyOutcome>(keys.size(), HotKeyOutcome{route, ""}));
    }

    // Calls a portal method whose answer comes as a Response signal on its request object.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 std::function<void(guint32 code, GVariant* results)> answer) {
        struct Call {
            std::shared_ptr<Binding> self;
            std::function<void(guint32, GVariant*)> answer;
            guint subscription = 0;
        };
        auto* call = new Call{shared(), std::move(answer), 0};
        const std::string path = RequestPath(bus.get(), token);
        call->subscription = g_dbus_connection_signal_subscribe(
            bus.get(), nullptr, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer data) {
                auto* c = static_cast<Call*>(data);
                if (!sender || c->self->portalOwner != sender) return;
                guint32 code = 2;
                GVariant* results = nullptr;
                if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})")))
                    g_variant_get(params, "(u@a{sv})", &code, &results);
                const GVariantRef held = GVariantRef::adopt(results);
                auto answer = std::move(c->answer);
                g_dbus_connection_signal_unsubscribe(connection, c->subscription);  // frees c
                if (answer) answer(code, results);
            },
            call, [](gpointer data) { delete static_cast<Call*>(data); });
        auto self = shared();
        auto* keep = new std::pair<std::shared_ptr<Binding>, guint>(self, call->subscription);
        g_dbus_connection_call(
            bus.get(), kPortal, kPortalPath, kShortcuts, method, parameters, G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::pair<std::shared_ptr<Binding>, guint>> k(
                    static_cast<std::pair<std::shared_ptr<Binding>, guint>*>(data));
                GErrorHolder error;
                GVariantRef reply =
                    GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (!reply) {
                    // No answer will come: the call itself failed.
                    g_dbus_connection_signal_unsubscribe(G_DBUS_CONNECTION(source), k->second);
                    k->first->finishAll(HotKeyOutcome::Route::Failed);
                }
            },
            keep);
    }

    std::shared_ptr<Binding> shared() { return self.lock(); }
    std::weak_ptr<Binding> self;

    void start() {
        // Does the session's portal offer global shortcuts at all?
        auto* keep = new std::shared_ptr<Binding>(shared());
        g_dbus_connection_call(
            bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Binding>> k(static_cast<std::shared_ptr<Binding>*>(data));
                GErrorHolder error;
                GVariantRef reply =
                    GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (!reply) return (*k)->finishAll(HotKeyOutcome::Route::Unavailable);
                (*k)->createSession();
            },
            keep);
    }

    void createSession() {
        GErrorHolder error;
        GVariantRef owner = GVariantRef::adopt(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", kPortal), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
        if (!owner) return finishAll(HotKeyOutcome::Route::Unavailable);
        const gchar* name = nullptr;
        g_variant_get(owner.get(), "(&s)", &name);
        portalOwner = name ? name : "";
        const std::string token = NextToken();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(NextToken().c_str()));
        request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](guint32 code, GVariant* results) {
            const gchar* handle = nullptr;
            if (code != 0 || !results || !g_variant_lookup(results, "session_handle", "&s", &handle) || !handle)
                return finishAll(HotKeyOutcome::Route::Failed);
            session = handle;
            listen();
            bindShortcuts();
        });
    }

    void listen() {
        activated = g_dbus_connection_signal_subscribe(
            bus.get(), nullptr, kShortcuts, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
                auto* b = static_cast<Binding*>(data);
                if (!sender || b->portalOwner != sender) return;
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
                const gchar* session = nullptr;
                const gchar* id = nullptr;
                g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
                if (!session || b->session != session || !b->pressed) return;
                for (const auto& k : b->keys)
                    if (k.name == id) b->pressed(k.identifier);
            },
            this, nullptr);
    }

    void bindShortcuts() {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& k : keys) {
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(k.description.c_str()));
            g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                                  g_variant_new_string(PortalTrigger(k.key, k.modifiers).c_str()));
            g_variant_builder_add(&list, "(sa{sv})", k.name.c_str(), &props);
        }
        const std::string token = NextToken();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        GVariant* parameters = g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options);
        request("BindShortcuts", parameters, token, [this](guint32 code, GVariant* results) {
            if (code != 0 || !results) return finishAll(HotKeyOutcome::Route::Failed);
            std::map<std::string, std::string> bound;
            const GVariantRef shortcuts =
                GVariantRef::adopt(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
            if (shortcuts) {
                GVariantIter iter;
                g_variant_iter_init(&iter, shortcuts.get());
                const gchar* id = nullptr;
                GVariant* props = nullptr;
                while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
                    const GVariantRef heldProps = GVariantRef::adopt(props);
                    const gchar* trigger = nullptr;
                    if (!g_variant_lookup(props, "trigger_description", "&s", &trigger)) trigger = "";
                    bound[id] = trigger ? trigger : "";
                }
            }
            std::vector<HotKeyOutcome> outcomes;
            for (const auto& k : keys) {
                auto it = bound.find(k.name);
                outcomes.push_back(it == bound.end() ? HotKeyOutcome{HotKeyOutcome::Route::Failed, ""}
                                                     : HotKeyOutcome{HotKeyOutcome::Route::Portal, it->second});
            }
            finish(std::move(outcomes));
        });
    }
};

PortalHotKeys::PortalHotKeys(std::function<void(int)> pressed) : binding_(std::make_shared<Binding>()) {
    binding_->self = binding_;
    binding_->pressed = std::move(pressed);
}

PortalHotKeys::~PortalHotKeys() {
    binding_->pressed = nullptr;
    binding_->done = nullptr;
}

void PortalHotKeys::bind(const std::vector<HotKeyRequest>& keys, std::function<void(std::vector<HotKeyOutcome>)> done) {
    binding_->keys = keys;
    binding_->done = std::move(done);
    GErrorHolder error;
    binding_->bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!binding_->bus) return binding_->finishAll(HotKeyOutcome::Route::Unavailable);
    binding_->start();
}

}  // namespace folvane::platform_linux
