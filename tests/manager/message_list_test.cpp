// The inbox and trash lists: records from listings and TOP texts, the recipient check, messages
// read whole brought to their records, trash files.
#include <gtest/gtest.h>

#include "manager/message_list.h"
#include "manager_fixture.h"
#include "platform/files.h"

using namespace zv;
using zv::testing::manager_env;

namespace {

// env is declared first so it is built before list and account are initialised from it.
struct list_env {
    manager_env env;
    t_message_list& list = env.manager.list;
    t_record* account = env.add_account("box", "pop.example.org", 110, "carol", "pw");
};

std::string memo(const t_record* r, int field) {
    const t_memo m = r->get_asmemo(field);
    // A null memo shows as "(null)", so a field with no value differs from empty text.
    return m.data ? std::string(m.data, static_cast<std::size_t>(m.length)) : "(null)";
}

// A TOP text as the session hands it on: without the line end of its last line.
std::string top_text(const std::string& header, int body_lines) {
    // For example, top_text("H\r\n", 2) gives "H\r\n\r\nline 1\r\nline 2", and 0 body lines gives
    // only the header and a blank line.
    std::string text = header + "\r\n";
    for (int i = 1; i <= body_lines; ++i) text += (i > 1 ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    return text;
}

}  // namespace

TEST(MessageList, RecordFromListingAndTop) {
    list_env e;
    // Each line pairs a message number with its UIDL, and lookup is by the number.
    const t_uidl_index uidls("1 uid-one\r\n10 uid-ten\r\n2 uid-two");
    const std::string header =
        "From: =?utf-8?B?0JDQvdC90LA=?= <anna@example.org>\r\nTo: Carol <CAROL@mail.example.org>\r\n"
        "Subject: hello\r\nDate: Mon, 2 Sep 2024 10:00:00 +0000\r\nMessage-Id: <abc@example.org> (a comment)\r\n"
        "X-Priority: 2 (High)\r\n";
    // take_options reads the settings into the list; it is called again after each settings change
    // below.
    e.list.take_options();
    // "10 2345" is a listing line: the message number, then the size in bytes.
    t_record* r = e.list.add_message("10 2345", header, e.account, uidls);
    EXPECT_EQ(r->get_asinteger(in_number), 10);
    EXPECT_EQ(r->get_asinteger(in_size), 2345);
    EXPECT_EQ(r->get_asstring(in_uidl), "uid-ten");  // "1 " does not begin "10 "
    // The comment after the Message-Id value is dropped.
    EXPECT_EQ(r->get_asstring(in_id), "<abc@example.org>");
    EXPECT_EQ(r->get_asstring(in_from), win("Анна <anna@example.org>"));
    // Only the number is kept from "2 (High)".
    EXPECT_EQ(r->get_asinteger(in_priority), 2);
    EXPECT_EQ(r->get_asstring(in_acname), "box");
    EXPECT_EQ(e.list.account_of(*r), e.account);
    EXPECT_EQ(r->get_asinteger(in_flags), 0);  // the bare user name before "@", whatever its case
    EXPECT_EQ(memo(r, in_header), header);
    EXPECT_FALSE(r->get_asnull(in_date));
    // Number 3 is not in the index, so the UIDL is empty.
    EXPECT_EQ(e.list.add_message("3 10", "Subject: x\r\n", e.account, uidls)->get_asstring(in_uidl), "");
}

TEST(MessageList, TopTextShorterThanTheLinesAskedForIsTheWholeMessage) {
    list_env e;
    // TOP then asks for 50 body lines.
    e.env.settings.set("BodyLines", "50");
    e.list.take_options();
    const t_uidl_index none;
    const std::string header = "From: a@example.org\r\nTo: carol@example.org\r\nSubject: short\r\n";
    const std::string short_text = top_text(header, 10);
    // The listed size is the text plus the 2 bytes of the final line end that the session drops.
    const std::string size = std::to_string(short_text.size() + 2);
    t_record* short_one = e.list.add_message("1 " + size, short_text, e.account, none);
    // Fewer lines than asked and a size that agrees mean the whole message, so the source gets the
    // line end back.
    EXPECT_EQ(memo(short_one, in_source), short_text + "\r\n");  // the message to its last line end
    // A listed size that does not agree: the text was cut (at a NUL byte), it is no whole message.
    EXPECT_TRUE(e.list.add_message("2 " + size, top_text(header, 9), e.account, none)->get_asnull(in_source));
    const std::string long_text = top_text(header, 50);
    t_record* long_one = e.list.add_message("2 " + std::to_string(long_text.size() + 2), long_text, e.account, none);
    // As many lines as asked may mean more follow, so no source is stored even though the sizes
    // agree.
    EXPECT_TRUE(long_one->get_asnull(in_source));
    // A TOP header of a mixed message may hide an attachment; the whole message shows there is none.
    const std::string mixed = "To: carol@example.org\r\nContent-Type: multipart/mixed; boundary=b\r\n";
    // Size 1 cannot match, so the text is not whole, and a multipart/mixed header is taken to mean
    // an attachment.
    EXPECT_EQ(e.list.add_message("3 1", top_text(mixed, 60), e.account, none)->get_asinteger(in_flags), message_attachment);
    const std::string mixed_whole = top_text(mixed, 2);
    // The whole mixed message has no attachment part, so no flag is set.
    EXPECT_EQ(e.list.add_message("4 " + std::to_string(mixed_whole.size() + 2), mixed_whole, e.account, none)->get_asinteger(in_flags), 0);

    e.env.settings.set("BodyWithHeader", "no");
    e.list.take_options();
    // With BodyWithHeader off, TOP asks for no body lines and even a short text gets no source.
    EXPECT_EQ(e.list.top_lines(), 0);
    EXPECT_TRUE(e.list.add_message("5 1", top_text(header, 1), e.account, none)->get_asnull(in_source));
}

TEST(MessageList, UidlIndexMovedKeepsItsLines) {
    t_uidl_index index;
    // A text this short fits in the string's inline buffer, so a move changes where the characters
    // live; the checks after the move show the index still reads them.
    index = t_uidl_index("1 a");  // short enough to live inside a string object
    EXPECT_EQ(index.uidl_of("1"), "a");
    t_uidl_index moved = std::move(index);
    EXPECT_EQ(moved.uidl_of("1"), "a");
    ASSERT_EQ(moved.lines().size(), 1u);
    EXPECT_EQ(moved.lines()[0].second, "a");
}

TEST(MessageList, TopLineCount) {
    EXPECT_EQ(top_line_count("Subject: x\r\nFrom: y"), 1);
    EXPECT_EQ(top_line_count("Subject: x\r\n\r\n"), 2);
    EXPECT_EQ(top_line_count("Subject: x\r\n\r\none\r\ntwo"), 3);
}

struct recipient_case {
    const char* name;
    const char* user;
    const char* to;
    bool for_account;
    // PrintTo makes gtest show the case name instead of the raw bytes of the struct.
    friend void PrintTo(const recipient_case& c, std::ostream* os) { *os << c.name; }
};

class RecipientCheck : public ::testing::TestWithParam<recipient_case> {};

TEST_P(RecipientCheck, Holds) {
    const recipient_case& c = GetParam();
    list_env e;
    e.account->set_asstring("user", c.user);
    t_record* r = e.list.add_message("1 10", std::string("To: ") + c.to + "\r\n", e.account, t_uidl_index());
    EXPECT_EQ(e.list.is_for_account(*r), c.for_account);
    // The suspect bit is set exactly when the recipient check fails.
    EXPECT_EQ((r->get_asinteger(in_flags) & message_suspect) != 0, !c.for_account);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientCheck,
    ::testing::Values(recipient_case{"BareNameInCapitals", "carol", "Carol Smith <CAROL@any.example>", true},
                      recipient_case{"FullAddressOtherDomain", "carol@mail.example.org", "Carol <CAROL@any.example>", false},
                      recipient_case{"FullAddressSame", "Carol@Mail.example.org", "carol@mail.example.org", true},
                      recipient_case{"BareNameNoBrackets", "carol", "carol@x.example", true},
                      recipient_case{"BareNameIsOnlyAPrefix", "carol", "caroline@x.example", false},
                      recipient_case{"ShortBracketsAreNoAddress", "a", "<a@b>", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageList, SpamMarkSetsTheSuspectBit) {
    list_env e;
    // The spam header sets the suspect bit even though the recipient matches.
    t_record* r = e.list.add_message("1 1", "To: carol@x.example\r\nX-Spam-Flag: YES\r\n", e.account, t_uidl_index());
    EXPECT_EQ(r->get_asinteger(in_flags), message_suspect);
}

TEST(MessageList, AMessageReadGoesToTheRecordItWasAskedFor) {
    list_env e;
    t_record* other = e.env.add_account("other", "pop.example.org", 110, "bob", "pw");
    // Listed without source, so only attach_source can fill in_source.
    e.env.settings.set("BodyWithHeader", "no");  // listed without source
    e.list.take_options();
    const t_uidl_index uidls("1 u1\r\n2 u2");
    t_record* first = e.list.add_message("1 10", "Message-ID: <one@x>\r\n", e.account, uidls);
    t_record* second = e.list.add_message("2 10", "Message-ID: <two@x>\r\n", e.account, uidls);
    // Same number, UIDL and Message-ID as first, but on another account.
    t_record* same_uidl_elsewhere = e.list.add_message("1 10", "Message-ID: <one@x>\r\n", other, uidls);
    // A server without UIDL, and a message delivered twice: one Message-ID, two numbers.
    t_record* twin_1 = e.list.add_message("3 10", "Message-ID: <twin@x>\r\n", e.account, t_uidl_index());
    t_record* twin_2 = e.list.add_message("4 10", "Message-ID: <twin@x>\r\n", e.account, t_uidl_index());

    EXPECT_EQ(e.list.find_by_number(e.account, 2), second);
    EXPECT_EQ(e.list.find_by_uidl(other, "u1"), same_uidl_elsewhere);
    // An empty key finds nothing rather than some record whose field is empty.
    EXPECT_EQ(e.list.find_by_uidl(e.account, ""), nullptr);
    EXPECT_EQ(e.list.find_by_id(e.account, ""), nullptr);
    EXPECT_EQ(e.list.find_by_id(e.account, "<one@x>"), first);
    // A Message-ID held by more than one record of the account finds none, and shared_ids lists
    // it.
    EXPECT_EQ(e.list.find_by_id(e.account, "<twin@x>"), nullptr);  // shared: names neither
    EXPECT_EQ(e.list.shared_ids(e.account), std::unordered_set<std::string>{"<twin@x>"});

    const std::string text_two = "Message-ID: <two@x>\r\nTo: carol@x.example\r\nX-Spam: yes\r\n\r\nbody\r\n";
    // Arguments after the account are the number as text, the UIDL, the Message-ID and the full
    // text. The matching record is returned and its flags are worked out again from the full text.
    EXPECT_EQ(e.list.attach_source(e.account, "2", "u2", "<two@x>", text_two), second);
    EXPECT_EQ(memo(second, in_source), text_two);
    EXPECT_EQ(second->get_asinteger(in_flags), message_suspect);
    // Read again by its Message-ID after the server's UIDLs changed: the request has no UIDL.
    const std::string text_one = "Message-ID: <one@x> (comment)\r\n\r\nbody\r\n";
    // With no UIDL, the number and the Message-ID choose the record; the comment after the ID in
    // the text is ignored.
    EXPECT_EQ(e.list.attach_source(e.account, "1", "", "<one@x>", text_one), first);
    EXPECT_EQ(memo(first, in_source), text_one);
    EXPECT_TRUE(same_uidl_elsewhere->get_asnull(in_source));
    // The twins each get their own text, in either order.
    EXPECT_EQ(e.list.attach_source(e.account, "4", "", "<twin@x>", "Message-ID: <twin@x>\r\n\r\nsecond\r\n"), twin_2);
    EXPECT_EQ(e.list.attach_source(e.account, "3", "", "<twin@x>", "Message-ID: <twin@x>\r\n\r\nfirst\r\n"), twin_1);
    EXPECT_EQ(memo(twin_1, in_source), "Message-ID: <twin@x>\r\n\r\nfirst\r\n");
    EXPECT_EQ(memo(twin_2, in_source), "Message-ID: <twin@x>\r\n\r\nsecond\r\n");
    // A number whose record is no longer the message asked for, or that no record has.
    EXPECT_EQ(e.list.attach_source(e.account, "1", "u9", "", text_one), nullptr);
    // Record 2 holds <two@x>, not <one@x>.
    EXPECT_EQ(e.list.attach_source(e.account, "2", "", "<one@x>", text_one), nullptr);
    EXPECT_EQ(e.list.attach_source(e.account, "9", "", "", text_one), nullptr);
    // A number that does not parse finds no record.
    EXPECT_EQ(e.list.attach_source(e.account, "x", "", "", text_one), nullptr);
}

TEST(MessageList, RemoveUnlistedTakesOnlyTheAccountsDeletedRecords) {
    list_env e;
    t_record* other = e.env.add_account("other", "pop.example.org", 110, "bob", "pw");
    for (t_record* a : {e.account, other, e.account}) e.list.add_message("1 1", "Subject: x\r\n", a, t_uidl_index());
    // flag_a false marks a record as missing from the latest listing.
    for (int i = 0; i < 3; ++i) e.list.inbox.get_item(i)->flag_a = false;
    // With an account given, only that account's unlisted records go.
    e.list.remove_unlisted(e.account);
    ASSERT_EQ(e.list.count(), 1);
    EXPECT_EQ(e.list.account_of(*e.list.inbox.get_item(0)), other);
    // relist marks the account's records as listed again.
    e.list.relist(other);
    EXPECT_TRUE(e.list.inbox.get_item(0)->flag_a);
    e.list.inbox.get_item(0)->flag_a = false;
    // With no argument, unlisted records of every account go.
    e.list.remove_unlisted();
    EXPECT_EQ(e.list.count(), 0);
}

// After a deletion the server numbers the remaining messages from 1 again.
TEST(MessageList, RemoveUnlistedRenumbersTheAccountsRemainingMessages) {
    list_env e;
    t_record* other = e.env.add_account("other", "pop.example.org", 110, "bob", "pw");
    for (const char* line : {"1 1", "2 1", "3 1", "4 1", "5 1"}) e.list.add_message(line, "Subject: x\r\n", e.account, t_uidl_index());
    e.list.add_message("4 1", "Subject: x\r\n", other, t_uidl_index());
    // Clearing indexes 1 and 3 deletes messages 2 and 4.
    e.list.inbox.get_item(1)->flag_a = false;  // 2 and 4 are deleted
    e.list.inbox.get_item(3)->flag_a = false;
    e.list.remove_unlisted(e.account);
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < e.list.count(); ++i) numbers.push_back(e.list.inbox.get_item(i)->get_asinteger(in_number));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4}));  // 1, 3 -> 2, 5 -> 3, and the other account's 4
    EXPECT_EQ(e.list.account_of(*e.list.inbox.get_item(3)), other);
}

TEST(MessageList, TrashFileOfUpTo4096BytesIsWhole) {
    list_env e;
    const std::string head = "From: a@example.org\r\nSubject: trash\r\nX-Spam: yes\r\nTo: nobody@x.example\r\n\r\n";
    // 4096 bytes is the largest file whose whole text is kept; 4097 is one past it.
    for (std::size_t size : {4096u, 4097u}) {
        const auto file = e.env.dir.path / ("m" + std::to_string(size) + ".eml");
        // The text is padded to exactly size bytes.
        const std::string text = head + std::string(size - head.size(), 'x');
        write_file_atomic(file, text);
        t_record* r = e.list.add_trash_file(file, 45000.5, static_cast<std::int64_t>(size));
        EXPECT_EQ(r->get_asstring(tr_filename), file.string());
        EXPECT_EQ(r->get_asinteger(tr_size), static_cast<int>(size));
        // The header memo holds the first 4096 bytes in both cases.
        EXPECT_EQ(memo(r, tr_header), text.substr(0, 4096));
        // The source is kept only when the whole file fits in those 4096 bytes.
        EXPECT_EQ(r->get_asnull(tr_source), size == 4097) << size;
        EXPECT_EQ(r->get_asstring(tr_subject), "trash");
        EXPECT_EQ(r->get_asinteger(tr_flags), message_suspect);  // spam; no recipient check in the trash
        EXPECT_DOUBLE_EQ(r->get_asdatetime(tr_deldate), 45000.5);
    }
    int error = 0;
    // The error out parameter receives the errno value. A missing file still adds a record, at the
    // top of the list, with a null header.
    t_record* gone = e.list.add_trash_file(e.env.dir.path / "gone.eml", 1, 100, 0, &error);
    EXPECT_EQ(e.list.trash.indexof(gone), 0);
    EXPECT_TRUE(gone->get_asnull(tr_header));
    EXPECT_EQ(error, ENOENT);
}
