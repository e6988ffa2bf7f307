// A keyring in memory for tests: items by server, port and user; `there` false makes it a
// desktop without the Secret Service, `refuse` makes every store fail as a dismissed unlock
// prompt would.
#pragma once

#include <map>
#include <string>

#include "platform/keyring.h"

namespace zv::testing {

class memory_keyring : public t_keyring {
public:
    bool there = true, refuse = false;
    std::map<std::string, std::string> items;
    int calls = 0;
    bool available() override { return there; }
    t_keyring_result store(const t_keyring_key& k, const std::string& p, const t_keyring_stop*) override {
        ++calls;
        if (!there) return {t_keyring_status::unavailable, {}, "The desktop's keyring (Secret Service) is not available"};
        if (refuse) return {t_keyring_status::locked, {}, "refused"};
        items[id(k)] = p;
        return {t_keyring_status::ok, {}, {}};
    }
    t_keyring_result lookup(const t_keyring_key& k, const t_keyring_stop*) override {
        ++calls;
        if (!there) return {t_keyring_status::unavailable, {}, "The desktop's keyring (Secret Service) is not available"};
        auto it = items.find(id(k));
        if (it == items.end()) return {t_keyring_status::not_found, {}, "The desktop's keyring holds no password for this account"};
        return {t_keyring_status::ok, it->second, {}};
    }
    t_keyring_result clear(const t_keyring_key& k, const t_keyring_stop*) override {
        if (!there) return {t_keyring_status::unavailable, {}, "The desktop's keyring (Secret Service) is not available"};
        items.erase(id(k));
        return {t_keyring_status::ok, {}, {}};
    }
    static std::string id(const t_keyring_key& k) { return k.server + ":" + std::to_string(k.port) + ":" + k.user; }
};

}  // namespace zv::testing
