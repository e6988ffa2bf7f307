// The Secret Service through libsecret's password calls, with a schema of our own so that our
// items are found by their attributes and by nothing else.
#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/codepage.h"

namespace zv {
namespace {

const SecretSchema& password_schema() {
    static const SecretSchema schema = {
        "org.zidirevor.Password",
        // Items are found by our own attributes alone: gnome-keyring, having loaded a keyring
        // locked from disk, matches only hashes of the attributes, and the schema name that
        // libsecret would add to a search is not matched there.
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

constexpr int bus_timeout_ms = 5000;

// The attributes as UTF-8, kept alive for the duration of one call.
struct attributes {
    explicit attributes(const t_keyring_key& key)
        : server(win_to_utf8(key.server)), user(win_to_utf8(key.user)), port(key.port) {}
    std::string server, user;
    int port;
};

// GLib would start a session bus of its own (dbus-launch) when it finds none; a desktop without
// a bus has no keyring either, so the address must be known already.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Calls one method of the bus itself and returns its reply, or nullptr.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                       bus_timeout_ms, nullptr, nullptr);
}

bool service_on_bus(GDBusConnection* bus) {
    constexpr const char* name = "org.freedesktop.secrets";
    if (GVariant* owned = bus_call(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return true;
    }
    bool found = false;
    if (GVariant* names = bus_call(bus, "ListActivatableNames", nullptr, "(as)")) {
        GVariantIter* it = nullptr;
        const gchar* each = nullptr;
        g_variant_get(names, "(as)", &it);
        while (!found && g_variant_iter_loop(it, "&s", &each)) found = g_strcmp0(each, name) == 0;
        g_variant_iter_free(it);
        g_variant_unref(names);
    }
    return found;
}

struct unref_object {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using t_ref = std::unique_ptr<T, unref_object>;

struct free_items {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using t_items = std::unique_ptr<GList, free_items>;

struct unref_attributes {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// One call's GLib side. libsecret's asynchronous steps complete on a main context of this
// thread's own, which wakes every 50 ms to look at the caller's stop flag and cancels the step in
// progress once it turned (libsecret then dismisses a prompt that is up).
class t_call {
public:
    explicit t_call(const t_keyring_stop* stop)
        : stop_(stop), context_(g_main_context_new()), cancellable_(g_cancellable_new()), tick_(g_timeout_source_new(50)) {
        g_source_set_callback(tick_, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick_, context_);
        g_main_context_push_thread_default(context_);
    }
    ~t_call() {
        g_main_context_pop_thread_default(context_);
        g_source_destroy(tick_);
        g_source_unref(tick_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
    }
    t_call(const t_call&) = delete;
    t_call& operator=(const t_call&) = delete;

    bool stopped() const { return stop_ && stop_->load() != 0; }

    // Starts one step with start(cancellable, callback, data) and runs the context until it has
    // completed: its result, for the step's finish function.
    template <class Start>
    t_ref<GAsyncResult> wait(Start&& start) {
        GAsyncResult* result = nullptr;
        start(cancellable_, &t_call::completed, &result);
        while (!result) {
            if (stopped()) g_cancellable_cancel(cancellable_);
            g_main_context_iteration(context_, TRUE);
        }
        return t_ref<GAsyncResult>(result);
    }

private:
    static void completed(GObject*, GAsyncResult* result, gpointer data) {
        *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
    }

    const t_keyring_stop* stop_;
    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* tick_;
};

t_keyring_result outcome(t_keyring_status status, std::string message) { return {status, {}, std::move(message)}; }

t_keyring_result ok() { return outcome(t_keyring_status::ok, {}); }

t_keyring_result unavailable() {
    return outcome(t_keyring_status::unavailable, "The desktop's keyring (Secret Service) is not available");
}

t_keyring_result cancelled() { return outcome(t_keyring_status::cancelled, "Stopped while waiting for the desktop's keyring"); }

t_keyring_result locked() {
    return outcome(t_keyring_status::locked, "The desktop's keyring is locked, and unlocking it was dismissed");
}

// The result of a step that failed: cancelled by the stop flag, or the service's reason.
t_keyring_result failure(GError* error, const char* what) {
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return cancelled();
    }
    std::string message = std::string("The desktop's keyring could not ") + what;
    if (error) {
        message += ": " + utf8_to_win(error->message);
        g_error_free(error);
    }
    return outcome(t_keyring_status::failed, std::move(message));
}

class secret_service_keyring : public t_keyring {
public:
    bool available() override {
        if (!session_bus_known()) return false;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        const bool found = service_on_bus(bus);
        g_object_unref(bus);
        return found;
    }

    t_keyring_result store(const t_keyring_key& key, const std::string& password, const t_keyring_stop* stop) override {
        return one_call(stop, [&](t_call& call, SecretService* service) {
            // A locked default collection is unlocked first, so that a prompt comes from us,
            // under the rule of one prompt, and not from the store itself.
            GError* error = nullptr;
            auto r = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, d);
            });
            t_ref<SecretCollection> collection(secret_collection_for_alias_finish(r.get(), &error));
            if (error) return failure(error, "store the password");
            if (collection && secret_collection_get_locked(collection.get())) {
                GList one{collection.get(), nullptr, nullptr};
                if (t_keyring_result u = unlock(call, service, &one); u.status != t_keyring_status::ok) return u;
            } else if (collection) {
                declined_ = false;  // unlocked meanwhile, some other way
            }
            const std::string label = win_to_utf8(keyring_label(key));
            const std::string secret = win_to_utf8(password);
            const auto attributes = attributes_of(key);
            SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
            r = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_store(service, &password_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                     label.c_str(), value, c, cb, d);
            });
            secret_value_unref(value);
            if (!secret_service_store_finish(service, r.get(), &error)) return failure(error, "store the password");
            return ok();
        });
    }

    t_keyring_result lookup(const t_keyring_key& key, const t_keyring_stop* stop) override {
        return one_call(stop, [&](t_call& call, SecretService* service) {
            t_keyring_result found = outcome(t_keyring_status::not_found,
                                             "The desktop's keyring holds no password for this account");
            t_items items;
            if (t_keyring_result s = search_unlocked(call, service, key, items); s.status != t_keyring_status::ok) return s;
            if (!items) return found;
            auto* item = SECRET_ITEM(items->data);
            GError* error = nullptr;
            auto r = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { secret_item_load_secret(item, c, cb, d); });
            if (!secret_item_load_secret_finish(item, r.get(), &error)) return failure(error, "give the password");
            SecretValue* value = secret_item_get_secret(item);
            const gchar* text = value ? secret_value_get_text(value) : nullptr;
            if (text) found = {t_keyring_status::ok, utf8_to_win(text), {}};
            else found = outcome(t_keyring_status::failed, "The desktop's keyring holds this account's password in a form that is not text");
            if (value) secret_value_unref(value);
            return found;
        });
    }

    t_keyring_result clear(const t_keyring_key& key, const t_keyring_stop* stop) override {
        return one_call(stop, [&](t_call& call, SecretService* service) {
            t_items items;
            if (t_keyring_result s = search_unlocked(call, service, key, items); s.status != t_keyring_status::ok) return s;
            if (!items) return ok();
            const auto attributes = attributes_of(key);
            GError* error = nullptr;
            auto r = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_clear(service, &password_schema(), attributes.get(), c, cb, d);
            });
            secret_service_clear_finish(service, r.get(), &error);
            if (error) return failure(error, "remove the password");
            return ok();
        });
    }

    void ask_again() override { declined_ = false; }

private:
    // The workers of several accounts ask at once; a locked keyring would put up one unlock
    // prompt for each. One call at a time: the first prompts, and the others find the keyring
    // unlocked (or the prompt dismissed) when their turn comes. A caller waiting for its turn
    // still sees its stop flag.
    std::timed_mutex calls_;
    // The user dismissed an unlock prompt, and the keyring has not been unlocked since.
    std::atomic<bool> declined_{false};

    template <class Work>
    t_keyring_result one_call(const t_keyring_stop* stop, Work&& work) {
        std::unique_lock<std::timed_mutex> turn(calls_, std::defer_lock);
        while (!turn.try_lock_for(std::chrono::milliseconds(50)))
            if (stop && stop->load() != 0) return cancelled();
        if (!available()) return unavailable();
        t_call call(stop);
        if (call.stopped()) return cancelled();
        // A service of its own for each call, not libsecret's shared one, which stays bound to
        // the daemon it first met: a keyring daemon restarted meanwhile (or started again on
        // demand after it quit) would never be reached again.
        GError* error = nullptr;
        auto r = call.wait([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, cb, d);
        });
        t_ref<SecretService> service(secret_service_open_finish(r.get(), &error));
        if (!service) return failure(error, "be reached");
        return work(call, service.get());
    }

    static std::unique_ptr<GHashTable, unref_attributes> attributes_of(const t_keyring_key& key) {
        const attributes a(key);
        return std::unique_ptr<GHashTable, unref_attributes>(
            secret_attributes_build(&password_schema(), "application", "zidirevor", "server", a.server.c_str(), "port",
                                    a.port, "user", a.user.c_str(), nullptr));
    }

    // The account's items, unlocked (an unlock prompt when every one of them is locked): empty
    // when there is none.
    t_keyring_result search_unlocked(t_call& call, SecretService* service, const t_keyring_key& key, t_items& items) {
        const auto attributes = attributes_of(key);
        GError* error = nullptr;
        auto r = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_search(service, &password_schema(), attributes.get(), SECRET_SEARCH_ALL, c, cb, d);
        });
        items.reset(secret_service_search_finish(service, r.get(), &error));
        if (error) return failure(error, "search its items");
        for (GList* i = items.get(); i; i = i->next)
            if (!secret_item_get_locked(SECRET_ITEM(i->data))) {
                // Put the unlocked item first for the caller.
                std::swap(items->data, i->data);
                declined_ = false;
                return ok();
            }
        if (!items) return ok();
        return unlock(call, service, items.get());
    }

    // Unlocks the objects with the desktop's prompt, unless the user dismissed one before.
    t_keyring_result unlock(t_call& call, SecretService* service, GList* objects) {
        if (declined_.load()) return locked();
        GError* error = nullptr;
        auto r = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { secret_service_unlock(service, objects, c, cb, d); });
        const gint unlocked = secret_service_unlock_finish(service, r.get(), nullptr, &error);
        if (error) return failure(error, "be unlocked");
        if (unlocked == 0) {
            declined_ = true;
            return locked();
        }
        declined_ = false;
        return ok();
    }
};

}  // namespace

std::unique_ptr<t_keyring> make_secret_service_keyring() { return std::make_unique<secret_service_keyring>(); }

}  // namespace zv
