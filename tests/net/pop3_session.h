// A recorder of a POP3 session's reports, for the integration tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/events.h"
#include "net/pop3.h"

namespace zv::testing {

struct report {
    std::int32_t kind;
    std::intptr_t value;
    std::string text;
};

struct recorder {
    std::vector<report> reports;
    std::vector<std::string> list_lines;    // kind 6 of check work
    std::vector<t_message_record> records;  // kind 11, with their texts copied
    std::vector<std::string> record_texts;
    std::string new_user, new_password;     // answers to kind 7, when set
    int confirm_answer = 0;                 // answer to kind 12

    t_event_proc proc() {
        return [this](std::int32_t kind, std::intptr_t value, const char* text, void*) -> std::int32_t {
            std::string t;
            if (kind == ev_record) {
                const auto* r = reinterpret_cast<const t_message_record*>(text);
                record_texts.emplace_back(r->text, static_cast<std::size_t>(r->length));
                records.push_back(*r);
            } else if (kind == ev_credentials) {
                auto* c = const_cast<t_credentials*>(reinterpret_cast<const t_credentials*>(text));
                if (!new_user.empty()) {
                    snprintf(c->user, sizeof c->user, "%s", new_user.c_str());
                    snprintf(c->password, sizeof c->password, "%s", new_password.c_str());
                }
            } else if (kind == ev_confirm_delete) {
                reports.push_back({kind, value, {}});
                return confirm_answer;
            } else if (text) {
                t = text;
            }
            if (kind == ev_message && text) {
                // Check work passes the LIST line in the value.
                t.assign(text);
            }
            reports.push_back({kind, value, t});
            return 0;
        };
    }

    std::vector<report> of_kind(std::int32_t kind) const {
        std::vector<report> out;
        for (const auto& r : reports)
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    int errors() const { return static_cast<int>(of_kind(ev_protocol_error).size() + of_kind(ev_socket_error).size()); }
    std::string first_error() const {
        for (const auto& r : reports)
            if (r.kind == ev_protocol_error || r.kind == ev_socket_error) return std::to_string(r.value) + " " + r.text;
        return "";
    }
    // The dialogue as the session saw it: "> COMMAND" for each line sent, "<" for each answer
    // (a one-line reply, or the first line of a multi-line one) in the order they happened, so
    // that commands sent ahead of their answers show as such.
    std::string exchange() const {
        std::string s;
        for (const auto& r : reports) {
            if (r.kind == ev_sent) s += "> " + r.text.substr(0, r.text.find('\r')) + "|";
            if (r.kind == ev_received) s += "<|";
        }
        return s;
    }
    std::string all_sent() const {
        std::string s;
        for (const auto& r : of_kind(ev_sent)) s += r.text;
        return s;
    }
};

}  // namespace zv::testing
