// The Secret Service through libsecret's password calls, with a schema of our own so that our
// items are found by their attributes and by nothing else.
#include "platform/keyring.h"

#include <mutex>

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/codepage.h"

namespace zv {
namespace {

const SecretSchema& password_schema() {
    static const SecretSchema schema = {
        "org.zidirevor.Password",
        SECRET_SCHEMA_NONE,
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

t_keyring_result failure(GError* error, const char* what) {
    t_keyring_result r;
    r.status = t_keyring_status::failed;
    r.message = std::string("The desktop's keyring could not ") + what;
    if (error) {
        r.message += ": " + utf8_to_win(error->message);
        g_error_free(error);
    }
    return r;
}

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

    t_keyring_result store(const t_keyring_key& key, const std::string& password) override {
        const std::lock_guard<std::mutex> one_at_a_time(calls_);
        if (!available()) return unavailable();
        const attributes a(key);
        const std::string label = win_to_utf8(keyring_label(key));
        const std::string secret = win_to_utf8(password);
        GError* error = nullptr;
        const gboolean ok = secret_password_store_sync(&password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.c_str(), nullptr, &error, "application", "zidirevor",
                                                       "server", a.server.c_str(), "port", a.port, "user",
                                                       a.user.c_str(), nullptr);
        if (!ok) return failure(error, "store the password");
        return {t_keyring_status::ok, {}, {}};
    }

    t_keyring_result lookup(const t_keyring_key& key) override {
        const std::lock_guard<std::mutex> one_at_a_time(calls_);
        if (!available()) return unavailable();
        const attributes a(key);
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(&password_schema(), nullptr, &error, "application", "zidirevor",
                                                   "server", a.server.c_str(), "port", a.port, "user",
                                                   a.user.c_str(), nullptr);
        if (error) return failure(error, "give the password");
        if (!found) return {t_keyring_status::not_found, {}, "The desktop's keyring holds no password for this account"};
        t_keyring_result r{t_keyring_status::ok, utf8_to_win(found), {}};
        secret_password_free(found);  // wipes libsecret's copy
        return r;
    }

    t_keyring_result clear(const t_keyring_key& key) override {
        const std::lock_guard<std::mutex> one_at_a_time(calls_);
        if (!available()) return unavailable();
        const attributes a(key);
        GError* error = nullptr;
        secret_password_clear_sync(&password_schema(), nullptr, &error, "application", "zidirevor", "server",
                                   a.server.c_str(), "port", a.port, "user", a.user.c_str(), nullptr);
        if (error) return failure(error, "remove the password");
        return {t_keyring_status::ok, {}, {}};
    }

private:
    // The workers of several accounts ask at once; a locked keyring would put up one unlock
    // prompt for each. One call at a time: the first prompts, and the others find the keyring
    // unlocked when their turn comes.
    std::mutex calls_;

    static t_keyring_result unavailable() {
        return {t_keyring_status::unavailable, {}, "The desktop's keyring (Secret Service) is not available"};
    }
};

}  // namespace

std::unique_ptr<t_keyring> make_secret_service_keyring() { return std::make_unique<secret_service_keyring>(); }

}  // namespace zv
