/*
 * Supplies the user-interface texts by index: a built-in English table answers unless the chosen
 * language's .lng file has a non-empty line for that index. t_texts_store keeps the split lines of
 * one language file together with the name of that language. text() reloads only when it is asked
 * for a language other than the one it holds, so calls that alternate between two languages read a
 * file each time. load() builds the file name from the windows-1251 language name converted to
 * UTF-8, and keeps no lines when the read throws. language_list() keeps no state: it scans a
 * folder for .lng files and adds English.
 */
#include "accounts/texts.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zv {

namespace {

// The built-in English texts, by index; nullptr where an index has no text. Some wordings are odd,
// but language files and users' habits go by them, so they stay as they are; only the texts that
// named Windows speak of the Linux desktop instead.
constexpr std::array<const char*, text_count + 1> english_texts = {
    /*   0 */ nullptr,
    /*   1 */ "Edit",
    /*   2 */ "New",
    /*   3 */ "Remove",
    /*   4 */ "Force checking",
    /*   5 */ nullptr,
    /*   6 */ "Language",
    /*   7 */ nullptr,
    /*   8 */ "Account",
    /*   9 */ "Accounts",
    /*  10 */ "Shutdown application?",
    /*  11 */ "Remove account",
    /*  12 */ "Open",
    /*  13 */ "Hide",
    /*  14 */ "Shutdown",
    /*  15 */ "POP3 Server",
    /*  16 */ "Port",
    /*  17 */ "User",
    /*  18 */ "Password",
    /*  19 */ "Check Interval, min",
    /*  20 */ "OK",
    /*  21 */ "Cancel",
    /*  22 */ "Launch application",
    /*  23 */ "Canceled get messages",
    /*  24 */ "No response",
    /*  25 */ "Checking",
    /*  26 */ "Messages",
    /*  27 */ "Can't remove. Executed check.",
    /*  28 */ nullptr,
    /*  29 */ nullptr,
    /*  30 */ nullptr,
    /*  31 */ nullptr,
    /*  32 */ "Mail Manager",
    /*  33 */ "Inbox",
    /*  34 */ "Errors",
    /*  35 */ "Error",
    /*  36 */ "Sender",
    /*  37 */ "Subject",
    /*  38 */ "Date",
    /*  39 */ "Read messages from",
    /*  40 */ "Connecting",
    /*  41 */ "Delete message",
    /*  42 */ "Refresh",
    /*  43 */ "Delete on server",
    /*  44 */ "Add account",
    /*  45 */ "Properties account",
    /*  46 */ "Preferences",
    /*  47 */ "Internet headers",
    /*  48 */ "Stop",
    /*  49 */ "Deleting message on server",
    /*  50 */ "Save as",
    /*  51 */ "Get message from",
    /*  52 */ "Size",
    /*  53 */ "Open main window of program",
    /*  54 */ "Check mailboxes",
    /*  55 */ "Open mail program on-default",
    /*  56 */ "Open manager of mail messages",
    /*  57 */ "Action on double click of mouse:",
    /*  58 */ "when no messages",
    /*  59 */ "on notifycation",
    /*  60 */ "Desktop's mail sound",
    /*  61 */ "Other sound",
    /*  62 */ "Off sound notification after",
    /*  63 */ "Notification",
    /*  64 */ "sec.",
    /*  65 */ "min.",
    /*  66 */ "Not to check mail if computer locked",
    /*  67 */ nullptr,
    /*  68 */ "Browse",
    /*  69 */ "Delete letter on server when saving",
    /*  70 */ "Folder on-default for saving the letters",
    /*  71 */ "Desktop",
    /*  72 */ "Current path",
    /*  73 */ "Other path",
    /*  74 */ "Mail messages",
    /*  75 */ "Open internet browser on-default",
    /*  76 */ nullptr,
    /*  77 */ "Open account properties",
    /*  78 */ "Check mailbox",
    /*  79 */ "Open mail server homepage",
    /*  80 */ "Mail server homepage",
    /*  81 */ "when exists messages",
    /*  82 */ "Properties",
    /*  83 */ "Addition",
    /*  84 */ "Homepage",
    /*  85 */ "Move Up",
    /*  86 */ "Move Down",
    /*  87 */ "Delete selected messages",
    /*  88 */ "All files",
    /*  89 */ "POP",
    /*  90 */ "PC-Speaker",
    /*  91 */ "Found errors on save of the messages",
    /*  92 */ "Show content of messages",
    /*  93 */ "no content",
    /*  94 */ "Get",
    /*  95 */ "Message is not received",
    /*  96 */ "Press %s for reception",
    /*  97 */ "To update at the repeated reference",
    /*  98 */ "To resolve group processing",
    /*  99 */ nullptr,
    /* 100 */ nullptr,
    /* 101 */ "Source message",
    /* 102 */ "Open with",
    /* 103 */ "Decoration",
    /* 104 */ "To not show a window",
    /* 105 */ "Default",
    /* 106 */ "Style XP",
    /* 107 */ "Style Vista",
    /* 108 */ "Popup window",
    /* 109 */ "Main window",
    /* 110 */ "Color",
    /* 111 */ "Select",
    /* 112 */ "Action on click of mouse",
    /* 113 */ "left button",
    /* 114 */ "right button",
    /* 115 */ "Nothing not to do",
    /* 116 */ "You have message",
    /* 117 */ "Use for",
    /* 118 */ "Additional button of main window",
    /* 119 */ "Not to use",
    /* 120 */ "Then hide program",
    /* 121 */ "Content",
    /* 122 */ "Message fonts",
    /* 123 */ "Name",
    /* 124 */ "Show progress of waiting a checked",
    /* 125 */ "Show splash window on startup",
    /* 126 */ "Show hint for buttons",
    /* 127 */ "KB",
    /* 128 */ "Reply",
    /* 129 */ "Show source text of letters in HTML format",
    /* 130 */ "Notify if only new letter exists",
    /* 131 */ "Attachments",
    /* 132 */ "Hints",
    /* 133 */ "Set to default",
    /* 134 */ "HTML text",
    /* 135 */ "Letter contain text in HTML format.",
    /* 136 */ "Hyphenation of long lines",
    /* 137 */ "Get with headline several lines letter",
    /* 138 */ "Part letter is received only",
    /* 139 */ "Show partly received text",
    /* 140 */ "Convert to text",
    /* 141 */ "Stretch draw big pictures on height",
    /* 142 */ "Fonts",
    /* 143 */ "Text",
    /* 144 */ "Backgr",
    /* 145 */ "Colour of elements",
    /* 146 */ "Contents is converted in text from HTML format",
    /* 147 */ "Show printer dialog on print",
    /* 148 */ nullptr,
    /* 149 */ "Priority of alternative contents",
    /* 150 */ "Plain text",
    /* 151 */ "HTML",
    /* 152 */ "BMP background",
    /* 153 */ "Start automatically when I log in",
    /* 154 */ "Checking the mail",
    /* 155 */ "Error reading file",
    /* 156 */ "Use command TOP for received letters",
    /* 157 */ "The new version is found",
    /* 158 */ "Beep count",
    /* 159 */ "To check the new version at start",
    /* 160 */ "time",
    /* 161 */ "times",
    /* 162 */ "loop",
    /* 163 */ "To tray on close main window",
    /* 164 */ "Link text",
    /* 165 */ "Shutdown application. Please wait...",
    /* 166 */ "The session is aborted because of an error",
    /* 167 */ "Advanced",
    /* 168 */ "Save deleted messages (in the folder...)",
    /* 169 */ "Deleted",
    /* 170 */ "Read deleted messages...",
    /* 171 */ "There were errors",
    /* 172 */ "To reply to use",
    /* 173 */ "Your email software",
    /* 174 */ "SMTP Protocol",
    /* 175 */ "SMTP",
    /* 176 */ "New message",
    /* 177 */ "When sending emails error occurred",
    /* 178 */ "Message is sent",
    /* 179 */ "Message",
    /* 180 */ "Recipient",
    /* 181 */ "Attachment",
    /* 182 */ "Send",
    /* 183 */ "Check the attachment",
    /* 184 */ "Write mail",
    /* 185 */ "Select recipient",
    /* 186 */ "Write the subject",
    /* 187 */ "Server SMTP",
    /* 188 */ "EMail",
    /* 189 */ "Checking account",
    /* 190 */ "All tests completed successfully",
    /* 191 */ "Close",
    /* 192 */ "Desktop notification",
    /* 193 */ "Accept an unverified certificate",
    /* 194 */ "This character cannot be kept, change it: %s",
    /* 195 */ "None",
    /* 196 */ "The password is kept in the desktop's keyring",
    /* 197 */ "The password is kept in the accounts file (scrambled, not encrypted)",
    /* 198 */ "Address of the version file",
    /* 199 */ "The address must begin with http:// or https://",
    /* 200 */ "The message is not sent. Close the window?",
};

// Returned by text() when neither the language file nor the built-in table has an entry, for
// example index 5, whose built-in entry is nullptr.
const char* const unknown_text = "(unknown string)";
const char* const language_mark = "TXT";

// Lines end with CR LF or LF; a line end after the last line does not start another line.
std::vector<std::string> split_lines(const std::string& data) {
    // Traced: "a\r\nb\n" gives {"a", "b"}; "a\nb" also gives {"a", "b"}; "\n\n" gives {"", ""};
    // empty data gives no lines. Empty lines are kept so that line n still holds text n.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(data.substr(start));
            break;
        }
        // The end > start test keeps an empty line from looking back into the previous line's
        // bytes. Only a CR directly before the LF is dropped; a CR anywhere else stays in the
        // text.
        size_t stop = end > start && data[end - 1] == '\r' ? end - 1 : end;
        lines.push_back(data.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

const char* builtin_text(int index) {
    // The array holds text_count + 1 entries, so index 200 is valid and index 0 gives nullptr.
    if (index < 0 || index > text_count) return nullptr;
    return english_texts[static_cast<size_t>(index)];
}

// Nothing is read here; the first text() call triggers the first load.
t_texts_store::t_texts_store(std::filesystem::path languages_folder) : folder_(std::move(languages_folder)) {}

// loaded_ and language_ are set before the read, so a language without a file does not retry the
// read on every text() call. It is read again only when another language is asked for in between.
void t_texts_store::load(const std::string& language) {
    lines_.clear();
    language_ = language;
    loaded_ = true;
    try {
        // English has no file, so the read fails. The lines stay empty and text() falls through to
        // the built-in table.
        lines_ = split_lines(read_file(folder_ / (win_to_utf8(language) + ".lng")));
    } catch (const Exception&) {
        // No file for this language (English has none): the built-in texts serve.
        lines_.clear();
    }
}

std::string t_texts_store::text(int index, const std::string& language) {
    if (!loaded_ || language != language_) load(language);
    if (index >= 1 && !lines_.empty() && lines_[0] == language_mark &&
        lines_.size() > static_cast<size_t>(index) && !lines_[static_cast<size_t>(index)].empty())
        return lines_[static_cast<size_t>(index)];
    // builtin_text() also rejects indexes outside 0..text_count, so an index of 250 ends as
    // "(unknown string)" rather than reading outside the array.
    const char* builtin = builtin_text(index);
    return builtin ? builtin : unknown_text;
}

std::vector<std::string> t_texts_store::language_list(const std::filesystem::path& folder) {
    std::vector<std::string> names{"English"};
    // The error_code overloads keep a missing or unreadable folder from throwing. The loop stops
    // at the first error, and the list is then just "English" plus whatever was found before that
    // point.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        // The extension is compared case-sensitively, so a file ending in ".LNG" is skipped.
        // Entries that are not regular files, and those whose type cannot be checked, are skipped
        // as well.
        if (p.extension() != ".lng" || !it->is_regular_file(ec)) continue;
        names.push_back(utf8_to_win(p.stem().string()));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return win_compare(a, b) < 0; });
    // Sorting first puts equal names next to each other, so unique drops a second "English" that
    // comes from an English.lng file.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace zv
