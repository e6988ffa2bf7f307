#include "accounts/account_edits.h"

namespace zv {

int new_account(t_registry& settings, const t_account_editor& edit) {
    // A scratch table with the account table's fields holds the new account while it is edited;
    // the account table itself changes only on OK.
    TMemoTableX scratch;
    scratch.assign_fields(settings.accounts);
    t_record* r = scratch.add();
    const std::pair<const char*, const char*> values[] = {
        {"name", "name"}, {"email", "user@example.com"}, {"server", "pop.example.com"}, {"port", "110"},
        {"server2", "smtp.example.com"}, {"port2", "25"}, {"user", ""}, {"password", ""}, {"state", ""},
        {"count", "0"}, {"interval", "300000"}, {"tick", "0"}, {"thread", "0"}, {"action1", "chn"},
        {"action2", "ohp"}, {"flags", "0"}, {"homepage", "http://"}, {"color", "$00BDF4"}, {"colorf", "6"},
        {"pcount", "0"}, {"check", "1"},
    };
    for (const auto& [field, value] : values)
        if (scratch.fieldindex(field) >= 0) r->set_asstring(field, value);
    r->checked = true;
    if (!edit(*r)) return -1;
    t_record* added = settings.accounts.add();
    added->copyvalues(*r);
    added->checked = added->get_asinteger("check") != 0;
    return settings.accounts.count() - 1;
}

bool edit_account(t_registry& settings, t_record& account, const t_account_editor& edit) {
    const t_keyring_key before = keyring_key_of(account);
    const bool was_in_keyring = password_in_keyring(account);
    if (!edit(account)) return false;
    account.set_asinteger("tick", 0);
    note_keyring_edit(settings.keyring_leftovers, before, was_in_keyring, account);
    return true;
}

bool remove_account(t_registry& settings, int index, const std::function<void()>& serve) {
    if (index < 0 || index >= settings.accounts.count()) return false;
    const t_record* r = settings.accounts.get_item(index);
    const t_keyring_key key = keyring_key_of(*r);
    // Also an account whose mark an edit took away may still have an item (its new password
    // not stored yet): with a keyring in use, its key is always cleared.
    const bool clear_item = settings.keyring || password_in_keyring(*r);
    if (!settings.boxes().question(settings.text(11) + ": " + r->get_asstring("name") + "?  \r")) return false;
    // The question and the wait let other code run: the account is followed by its identity,
    // not by the row it had when the user asked.
    if (!settings.delete_account(r, serve)) return false;
    // Its password leaves the keyring with it (unless another account has the same key).
    if (clear_item) settings.keyring_leftovers.push_back({key, false, {}});
    return true;
}

}  // namespace zv
