// The desktop's keyring (the Secret Service, org.freedesktop.secrets) as the account store needs
// it: store, look up and clear one account's password. Texts in and out are windows-1251; the
// keyring holds UTF-8.
//
// Every call may block: the D-Bus round trip, and a locked keyring asks the user to unlock it
// through the desktop. None of them may run on the main thread of the desktop program.
#pragma once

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
    failed,       // the service refused (a dismissed unlock prompt, an error of the service)
};

struct t_keyring_result {
    t_keyring_status status = t_keyring_status::failed;
    std::string password;  // what a look-up found
    std::string message;   // why it failed, for people (windows-1251)
};

class t_keyring {
public:
    virtual ~t_keyring() = default;
    // Whether the session bus has the Secret Service, running or started on demand.
    virtual bool available() = 0;
    virtual t_keyring_result store(const t_keyring_key& key, const std::string& password) = 0;
    virtual t_keyring_result lookup(const t_keyring_key& key) = 0;
    virtual t_keyring_result clear(const t_keyring_key& key) = 0;
};

// The item's label as a keyring manager shows it: "Zidirevor: <name> (<user>@<server>)".
inline std::string keyring_label(const t_keyring_key& key) {
    return "Zidirevor: " + key.name + " (" + key.user + "@" + key.server + ")";
}

// The Secret Service of the session bus, through libsecret.
std::unique_ptr<t_keyring> make_secret_service_keyring();

}  // namespace zv
