// The reply window's rules without a display: the address book, the checks before sending, what the
// session's events mean for the log and the sent copy, and the attachment list's height.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/events.h"
#include "platform/codepage.h"
#include "reply/address_book.h"
#include "reply/reply_logic.h"
#include "reply/send_worker.h"
#include "support/quiet_boxes.h"
#include "support/temp_dir.h"

namespace zv {
namespace {

using testing::temp_dir;
namespace fs = std::filesystem;

// Joins every entry's name in table order, each followed by "|", so order and count are checked in
// one comparison.
std::string names(const t_address_book& book) {
    std::string out;
    for (int i = 0; i < book.table.count(); ++i) out += book.table.get_item(i)->get_asstring("name") + "|";
    return out;
}

// update_address_book returns an empty string on success. The recipient used most recently comes
// first, and a recipient already present is updated rather than added again, keeping its newest
// subject and use time.
TEST(AddressBook, KeepsOneEntryPerRecipientAtTheTopAcrossReads) {
    temp_dir dir;
    t_address_book book(dir.path / "abook.tbl");
    EXPECT_EQ(update_address_book(book, "ann@example.com", "first", 46000.5), "");
    EXPECT_EQ(update_address_book(book, "Bob <bob@example.com>", "hello", 46001.0), "");
    // A second window has its own book object: it reads the file afresh before the update.
    t_address_book other(dir.path / "abook.tbl");
    EXPECT_EQ(update_address_book(other, "ann@example.com", "second", 46002.0), "");

    t_address_book read(dir.path / "abook.tbl");
    EXPECT_EQ(read.load(), "");
    EXPECT_EQ(names(read), "ann@example.com|Bob <bob@example.com>|");
    EXPECT_EQ(read.subject_of("ann@example.com"), "second");
    EXPECT_DOUBLE_EQ(read.table.get_item(0)->get_asdatetime("use"), 46002.0);
    EXPECT_EQ(read.subject_of("nobody"), "");
}

// Three contents the book cannot load. For each, load returns a problem, marks the book damaged
// and leaves it empty. The next update returns a problem that names the file, keeps the old file
// aside as abook.tbl~, and writes a fresh book that holds only the new entry.
TEST(AddressBook, DamagedFileIsReportedKeptAsideAndReplaced) {
    temp_dir dir;
    const fs::path file = dir.path / "abook.tbl";
    for (const std::string& damaged : {std::string("MT1.1\0books\0" "3\0", 15), std::string("garbage"), std::string()}) {
        std::ofstream(file, std::ios::binary) << damaged;
        t_address_book book(file);
        EXPECT_NE(book.load(), "");
        EXPECT_TRUE(book.damaged());
        EXPECT_EQ(book.table.count(), 0);
        const std::string problem = update_address_book(book, "ann@example.com", "s", 46000.0);
        EXPECT_NE(problem.find("abook.tbl"), std::string::npos) << problem;
        EXPECT_TRUE(fs::exists(dir.path / "abook.tbl~"));
        t_address_book again(file);
        EXPECT_EQ(again.load(), "");
        EXPECT_EQ(names(again), "ann@example.com|");
        // Removing the aside copy lets the next case check that it is created again.
        fs::remove(dir.path / "abook.tbl~");
    }
}

// A readable table file with a name field and an integer subject field is still refused and marked
// damaged, so load checks the fields and not only that the file reads.
TEST(AddressBook, AnotherTableIsNotTakenForTheBook) {
    temp_dir dir;
    TMemoSystTableX other;
    other.addfield("name", ftChar, 0);
    other.addfield("subject", ftIntg, 0);
    other.add()->set_asstring("name", "x");
    other.savetofile(dir.path / "abook.tbl");
    t_address_book book(dir.path / "abook.tbl");
    EXPECT_NE(book.load(), "");
    EXPECT_TRUE(book.damaged());
}

struct ReplyChecks : ::testing::Test {
    temp_dir dir;
    testing::quiet_boxes boxes;
    // The settings read only files under the temporary folder and are opened read only.
    t_registry settings{[this] {
        t_registry_places places;
        places.program_file = dir.path / "zidirevor";
        places.settings_file = dir.path / "Setup.ini";
        places.system_settings_file = dir.path / "none.ini";
        places.resource_folder = dir.path;
        places.read_only = true;
        return places;
    }(), boxes};
    fs::path readable = dir.path / "notes.txt";
    // Creates notes.txt so that readable names an existing file.
    ReplyChecks() { std::ofstream(readable) << "text"; }
    t_reply_fields fields(std::string to, std::string subject, std::vector<fs::path> files = {}) {
        // The body is always "body" and has_sender is true; the no-sender case clears it
        // afterwards.
        return {std::move(to), std::move(subject), "body", std::move(files), true};
    }
};

TEST_F(ReplyChecks, RefusalsNameTheirControlAndNote) {
    struct Case {
        const char* name;
        t_reply_fields fields;
        t_reply_control control;
        std::string note_start;
        int attachment;
    };
    t_reply_fields no_sender = fields("a@b", "s");
    no_sender.has_sender = false;
    // attachment is the index of the file at fault, or -1 when no file is at fault: the missing
    // file is second (1) and the folder first (0).
    const Case cases[] = {
        {"blank recipient", fields(" \t", "s"), t_reply_control::recipient, "<c=clnavy>Select recipient", -1},
        {"blank subject", fields("a@b", "  "), t_reply_control::subject, "<c=clnavy>Write the subject", -1},
        {"missing file", fields("a@b", "s", {readable, dir.path / "gone.pdf"}), t_reply_control::attachments,
         "<c=clnavy>Check the attachment</c>\r" + (dir.path / "gone.pdf").string() + "\rNo such file", 1},
        {"folder", fields("a@b", "s", {dir.path}), t_reply_control::attachments,
         "<c=clnavy>Check the attachment</c>\r" + dir.path.string() + "\rIs a directory", 0},
        {"no account", no_sender, t_reply_control::sender, "<c=clnavy>Sender", -1},
        {"all good", fields("a@b", "s", {readable}), t_reply_control::none, "", -1},
    };
    for (const Case& c : cases) {
        const t_reply_refusal r = check_reply(settings, c.fields);
        EXPECT_EQ(r.control, c.control) << c.name;
        // Only the start of the note is compared; for a file it goes on with the path and the
        // system's reason.
        EXPECT_EQ(r.note.substr(0, c.note_start.size()), c.note_start) << c.name;
        EXPECT_EQ(r.attachment, c.attachment) << c.name;
    }
}

TEST_F(ReplyChecks, RequestCopiesTheAccountAndJoinsTheAttachments) {
    t_record& account = *settings.accounts.get_item(0);
    account.set_asstring("server2", "smtp.example.com");
    account.set_asstring("port2", "2525");
    account.set_asstring("email", "Me <me@example.com>");
    account.set_asinteger("flags", 0x400 | 0x800);
    // send_request takes the host, the port as a number and the sender from the account, and joins
    // the attachment paths with ";". Account flags 0x400 and 0x800 become 0x100 and 0x800 in the
    // request.
    const t_send_request r = send_request(account, fields("a@b", "s", {dir.path / "a.txt", dir.path / "b.png"}), nullptr);
    EXPECT_EQ(r.host, "smtp.example.com");
    EXPECT_EQ(r.port, 2525);
    EXPECT_EQ(r.mail_from, "Me <me@example.com>");
    EXPECT_EQ(r.flags, 0x100u | 0x800u);
    EXPECT_EQ(r.attachments, (dir.path / "a.txt").string() + ";" + (dir.path / "b.png").string());
    account.set_asinteger("flags", 0x2000 | 0x100);  // STARTTLS; the POP3 bit is no concern of SMTP
    EXPECT_EQ(send_request(account, fields("a@b", "s"), nullptr).flags, 0x2000u);
    // An empty port gives 0, and no flags give no flags.
    account.set_asstring("port2", "");
    account.set_asinteger("flags", 0);
    EXPECT_EQ(send_request(account, fields("a@b", "s"), nullptr).port, 0);
    EXPECT_EQ(send_request(account, fields("a@b", "s"), nullptr).flags, 0u);
}

// t_send_events reads the session's events in order. accepted turns true only when a 250 answers
// the "." that ends the data; a 554 there leaves its text as the error.
TEST(SendEvents, AcceptedOnlyWhenTheEndOfDataGets250) {
    t_send_events events;
    t_smtp_log_line line;
    const std::string block = "Subject: x\r\n\r\n.line with a dot\r\n";
    EXPECT_TRUE(events.event(ev_sent, 0, "DATA\r\n", line));
    EXPECT_EQ(line.text, ">DATA");
    EXPECT_TRUE(events.event(ev_received, 0, "354 go on\r\n", line));
    EXPECT_EQ(line.kind, t_smtp_log_line::received);
    // ev_sent_bytes carries the block's address as an integer and its length as text. The block is
    // logged as data and added to the composed message.
    EXPECT_TRUE(events.event(ev_sent_bytes, reinterpret_cast<std::intptr_t>(block.data()),
                             std::to_string(block.size()).c_str(), line));
    EXPECT_EQ(line.kind, t_smtp_log_line::data);
    EXPECT_FALSE(events.accepted());
    events.event(ev_sent, 0, ".\r\n", line);
    EXPECT_TRUE(events.event(ev_received, 0, "250 queued\r\n", line));
    EXPECT_TRUE(events.accepted());
    EXPECT_EQ(events.composed(), block);

    t_send_events refused;
    refused.event(ev_sent, 0, ".\r\n", line);
    refused.event(ev_received, 0, "554 no thanks\r\n", line);
    // ev_protocol_error returns false, and its text becomes error().
    EXPECT_FALSE(refused.event(ev_protocol_error, 554, "no thanks", line));
    EXPECT_FALSE(refused.accepted());
    EXPECT_EQ(refused.error(), "no thanks");

    // A 250 to anything else (MAIL, RCPT) is no acceptance of the message.
    t_send_events early;
    early.event(ev_sent, 0, "MAIL from: <a@b>\r\n", line);
    early.event(ev_received, 0, "250 OK\r\n", line);
    EXPECT_FALSE(early.accepted());
}

TEST(SendEvents, LongDataBlocksAreShortenedInTheLogOnly) {
    t_send_events events;
    t_smtp_log_line line;
    // The block is 100 bytes longer than shown_data. The log line keeps shown_data bytes plus a
    // note of the 100 left out, while composed keeps the whole block.
    const std::string block(t_send_events::shown_data + 100, 'A');
    events.event(ev_sent_bytes, reinterpret_cast<std::intptr_t>(block.data()), std::to_string(block.size()).c_str(), line);
    EXPECT_EQ(line.text, std::string(t_send_events::shown_data, 'A') + "... (100 more bytes)");
    EXPECT_EQ(events.composed(), block);
}

TEST(ReplyTexts, ListHeightMailerNameAndSize) {
    struct Case {
        int files, expected;
    };
    // With 18 per row and 40 as the floor, zero or one file gives 40, two give 2*18+6 = 42, three
    // give 60, and more than three stay at 60.
    for (const Case c : {Case{0, 40}, Case{1, 40}, Case{2, 2 * 18 + 6}, Case{3, 3 * 18 + 6}, Case{7, 3 * 18 + 6}})
        EXPECT_EQ(attachment_list_height(c.files, 18, 40), c.expected) << c.files;
    // The first two parts of the build number form the short version, followed by the full build
    // number.
    EXPECT_EQ(reply_mailer_name("2.6.1.40"), "Zidirevor 2.6 (2.6.1.40)");
    EXPECT_EQ(attachment_size_text(0, "KB"), "0 KB");
    EXPECT_EQ(attachment_size_text(1, "KB"), "1 KB");
    // 1536 MiB is 1,572,864 KB, with commas between thousands. A single byte already shows as 1
    // KB.
    EXPECT_EQ(attachment_size_text(1536L * 1024 * 1024, "KB"), "1,572,864 KB");
}

TEST(SentCopy, KeptUnderAUniqueNameFromTheSubject) {
    temp_dir dir;
    fs::path first, second;
    // keep_sent_copy returns 0 on success, and the folder need not exist beforehand. A subject
    // with "/" and "?" still gives a file, and a second copy with the same subject gets a
    // different name, both ending in .eml.
    EXPECT_EQ(keep_sent_copy(dir.path / "Folders" / "Send", "Re: a/b?", "one", first), 0);
    EXPECT_EQ(keep_sent_copy(dir.path / "Folders" / "Send", "Re: a/b?", "two", second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.extension(), ".eml");
    std::ifstream in(second, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "two");
}

}  // namespace
}  // namespace zv
