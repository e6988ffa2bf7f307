// The desktop's keyring (the Secret Service, org.freedesktop.secrets) as the account store needs
// it: store, look up and clear one account's password. Texts in and out are windows-1251; the
// keyring holds UTF-8.
//
// Every call may block: the D-Bus round trip, and a locked keyring asks the user to unlock it
// through the desktop. None of them may run on the main thread of the desktop program. Each call
// takes the caller's stop flag: once it turns non-zero the call ends within a moment as
// cancelled, also while an unlock prompt is up (the prompt is dismissed).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zv {

// Which password: the attributes of the keyring item (application "zidirevor", server, port,
// user); the account's name only labels the item for people.
struct t_keyring_key {
    std::string name, server, user;
    int port = 0;
};

enum class t_keyring_status {
    ok,           // stored, found or cleared
    not_found,    // a look-up found no item
    unavailable,  // no session bus, or no Secret Service on it
    locked,       // the keyring stays locked: its unlock prompt was dismissed, now or before
    cancelled,    // the caller's stop flag ended the call
    failed,       // the service refused, or could not be reached
};

struct t_keyring_result {
    t_keyring_status status = t_keyring_status::failed;
    std::string password;  // what a look-up found
    std::string message;   // why it failed, for people (windows-1251)
};

using t_keyring_stop = std::atomic<std::int32_t>;

class t_keyring {
public:
    virtual ~t_keyring() = default;
    // Whether the session bus has the Secret Service, running or started on demand.
    virtual bool available() = 0;
    // Stores the password (replacing the account's item), finds it, or removes the item (no item
    // is no error). `stop` may be null: the call then ends only by itself.
    virtual t_keyring_result store(const t_keyring_key& key, const std::string& password, const t_keyring_stop* stop) = 0;
    virtual t_keyring_result lookup(const t_keyring_key& key, const t_keyring_stop* stop) = 0;
    virtual t_keyring_result clear(const t_keyring_key& key, const t_keyring_stop* stop) = 0;
    // A locked keyring asks to be unlocked once: after the user dismissed its prompt, calls that
    // need it unlocked fail at once as locked (the checks in the background would otherwise put
    // the prompt up again at every interval), until the keyring is unlocked some other way or
    // ask_again() is called because the user asked for a work that needs a password.
    virtual void ask_again() {}
};

// The item's label as a keyring manager shows it: "Zidirevor: <name> (<user>@<server>)".
inline std::string keyring_label(const t_keyring_key& key) {
    return "Zidirevor: " + key.name + " (" + key.user + "@" + key.server + ")";
}

// The Secret Service of the session bus, through libsecret.
std::unique_ptr<t_keyring> make_secret_service_keyring();

}  // namespace zv
