// The benchmark's mail corpus. Texts are made in windows-1251 from word lists and then converted to
// the message's character set: KOI8-R through a table built here from the published letter order
// (not through the converters under test), UTF-8 through the platform's code page helper.
#include "mail_corpus.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>

#include "platform/codepage.h"

namespace zvbench {

// Gives a readable label for each mail kind. A value outside the enumeration falls through the
// switch and gets "?".
const char* kind_name(t_mailkind kind) {
    switch (kind) {
    case t_mailkind::plain: return "plain";
    case t_mailkind::legacy_koi8: return "legacy raw KOI8-R";
    case t_mailkind::html_only: return "HTML only";
    case t_mailkind::alternative: return "alternative";
    case t_mailkind::mixed: return "mixed";
    case t_mailkind::mixed_alternative: return "mixed+alternative";
    }
    return "?";
}

std::string_view top_of(std::string_view message, int lines) {
    std::size_t end = message.find("\r\n\r\n");
    if (end == std::string_view::npos) return message;
    end += 4;
    for (int i = 0; i < lines && end < message.size(); ++i) {
        std::size_t eol = message.find("\r\n", end);
        end = eol == std::string_view::npos ? message.size() : eol + 2;
    }
    return message.substr(0, end);
}

namespace {

using t_rng = std::mt19937;

// The std distributions differ between standard libraries; this arithmetic does not.
int pick_int(t_rng& rng, int lo, int hi) {
    // Draws from the inclusive range [lo, hi] by taking the remainder of one 32-bit draw. The
    // modulo bias is tiny for the small ranges used here. Example: lo 1, hi 6 gives 1 + rng() % 6.
    // The caller must keep hi >= lo.
    return lo + static_cast<int>(rng() % static_cast<std::uint32_t>(hi - lo + 1));
}
// Divides one 32-bit draw by 2^32, so the result lies in [0, 1) and never reaches 1.
double pick_real(t_rng& rng) { return rng() / 4294967296.0; }
// True with probability p from one draw. It is never true for p 0 and always true for p above 1.
bool chance(t_rng& rng, double p) { return pick_real(rng) < p; }
// A uniform element chosen by the remainder of one draw. The vector must not be empty.
template <class T>
const T& pick(t_rng& rng, const std::vector<T>& v) {
    return v[rng() % v.size()];
}
// Spreads sizes evenly on a logarithmic scale: lo * (hi/lo)^u with u in [0, 1). For lo 1024 and hi
// 10240, half the draws fall below about 3238 (1024 times the square root of 10). The result is
// truncated and lies in [lo, hi).
std::size_t log_uniform(t_rng& rng, double lo, double hi) {
    return static_cast<std::size_t>(lo * std::pow(hi / lo, pick_real(rng)));
}

// Turns UTF-8 source literals into windows-1251 through the platform helper. Every Cyrillic word
// list is therefore held in windows-1251, the form all texts are built in before conversion.
std::vector<std::string> win_list(std::initializer_list<const char*> utf8) {
    std::vector<std::string> out;
    for (const char* w : utf8) out.push_back(zv::utf8_to_win(w));
    return out;
}

// The body character sets and Content-Transfer-Encodings a generated text part can use.
enum class t_cs { win1251, koi8, utf8 };
enum class t_te { eight_bit, quoted_printable, base64 };

// All the word lists the generators draw from. ru_first/lat_first and ru_last/lat_last are
// parallel by index, 20 and 24 entries each, so one index yields a Cyrillic name and its Latin
// spelling. to_koi maps each windows-1251 byte to its KOI8-R byte.
struct t_vocabulary {
    std::vector<std::string> ru_words, en_words, ru_first, ru_last, file_stems, companies;
    std::vector<std::string> lat_first, lat_last, domains, mailers;
    std::string dash, lquote, rquote, numero;  // the windows-1251 signs KOI8-R lacks
    std::array<unsigned char, 256> to_koi{};
};

// Builds the lists and the KOI8-R table. It runs once, through vocabulary().
t_vocabulary make_vocabulary() {
    t_vocabulary v;
    v.ru_words = win_list({
        "письмо", "отчёт", "встреча", "договор", "счёт", "оплата", "проект", "работа", "компания",
        "клиент", "поставка", "неделя", "завтра", "сегодня", "вчера", "пожалуйста", "спасибо",
        "уважаемый", "коллеги", "вопрос", "ответ", "решение", "задача", "сроки", "документы",
        "подпись", "директор", "менеджер", "бухгалтерия", "склад", "товар", "цена", "скидка", "заказ",
        "доставка", "адрес", "телефон", "офис", "Москва", "город", "улица", "дом", "время", "день",
        "месяц", "год", "новый", "старый", "большой", "маленький", "важный", "срочно", "ещё", "всё",
        "её", "объём", "приём", "расчёт", "звонок", "обсудить", "прислать", "получить", "отправить",
        "согласовать", "проверить", "подготовить", "утвердить", "изменения", "версия", "таблица",
        "файл", "вложение", "презентация", "совещание", "понедельник", "вторник", "среда", "четверг",
        "пятница", "утром", "вечером", "после", "перед", "через", "для", "при", "по", "на", "в", "и",
        "с", "о", "от", "до", "не", "как", "что", "это", "так", "уже", "только", "также", "если",
        "когда", "мы", "вы", "они", "наш", "ваш", "свой", "который", "можно", "нужно", "должны",
        "будет", "было", "есть", "хорошо", "добрый", "привет", "здравствуйте", "итоги", "квартал",
        "бюджет", "план", "результаты", "отдел", "продажи", "маркетинг", "сотрудник", "график",
        "отпуск", "командировка", "гостиница", "билеты", "рейс", "поезд", "сервер", "почта", "пароль",
        "доступ", "сеть", "программа", "ошибка", "обновление", "щука", "юбилей", "эксперимент",
        "цифры", "шаблон", "жёлтый", "чай", "хлеб", "фильм", "ящик", "съезд", "подъезд", "объявление",
        "сайт", "йогурт", "гигиена", "шёпот", "фонтан", "хозяйство", "экономия", "юрист", "цех",
    });
    // ASCII words, kept as they are in every character set.
    v.en_words = {"meeting", "report", "invoice", "project", "update", "review", "team", "price",
                  "order", "delivery", "account", "server", "version", "draft", "budget", "Excel",
                  "PDF", "OK", "e-mail", "online", "Skype", "VPN", "CRM", "SAP", "IT"};
    // Same order as lat_first below; person() relies on this.
    v.ru_first = win_list({"Иван", "Пётр", "Сергей", "Алексей", "Дмитрий", "Андрей", "Михаил",
                           "Ольга", "Елена", "Наталья", "Татьяна", "Юлия", "Анна", "Мария",
                           "Екатерина", "Владимир", "Николай", "Светлана", "Ирина", "Фёдор"});
    v.lat_first = {"ivan", "petr", "sergey", "alexey", "dmitry", "andrey", "mikhail",
                   "olga", "elena", "natalia", "tatiana", "yulia", "anna", "maria",
                   "ekaterina", "vladimir", "nikolay", "svetlana", "irina", "fedor"};
    // Same order as lat_last below.
    v.ru_last = win_list({"Петров", "Иванов", "Смирнов", "Кузнецов", "Попов", "Соколов", "Лебедев",
                          "Козлов", "Новиков", "Морозов", "Волков", "Соловьёв", "Васильев", "Зайцев",
                          "Павлов", "Семёнов", "Голубев", "Виноградов", "Богданов", "Воробьёв",
                          "Щербаков", "Жуков", "Юдин", "Чернов"});
    v.lat_last = {"petrov", "ivanov", "smirnov", "kuznetsov", "popov", "sokolov", "lebedev",
                  "kozlov", "novikov", "morozov", "volkov", "solovyev", "vasiliev", "zaitsev",
                  "pavlov", "semenov", "golubev", "vinogradov", "bogdanov", "vorobyev",
                  "shcherbakov", "zhukov", "yudin", "chernov"};
    v.companies = win_list({"ООО Ромашка", "ЗАО Вектор", "Служба поддержки", "Отдел продаж",
                            "Бухгалтерия", "Интернет-магазин Книги", "Редакция журнала",
                            "Техническая поддержка хостинга"});
    v.file_stems = win_list({"Отчёт", "Договор", "Счёт на оплату", "Прайс-лист", "Фото",
                             "Презентация", "Смета", "Акт сверки", "Резюме",
                             "Коммерческое предложение", "Служебная записка", "График отпусков",
                             "Протокол совещания", "Сканы документов", "Заявка", "Техническое задание"});
    v.domains = {"mail.ru", "yandex.ru", "rambler.ru", "list.ru", "bk.ru", "inbox.ru", "gmail.com",
                 "example.com", "company.ru", "firma.org", "narod.ru", "hosting.net"};
    v.mailers = {"Microsoft Outlook Express 6.00.2900.5512", "Microsoft Office Outlook 12.0",
                 "The Bat! (v3.99.3) Professional", "The Bat! (v9.1.18) Home",
                 "Mozilla Thunderbird 102.9.0", "Sylpheed 3.7.0 (GTK+ 2.24.32; x86_64-pc-linux-gnu)",
                 "PHPMailer 6.5.0 (https://github.com/PHPMailer/PHPMailer)", "Mail.Ru Mailer 1.0",
                 "Yandex.Mail", "Claws Mail 4.1.1 (GTK 3.24.36; x86_64-pc-linux-gnu)"};
    // These signs are not among the bytes the KOI8-R table maps, so in KOI8-R text they would
    // become "?". For that reason the text generators are created with rich off whenever the body
    // is KOI8-R.
    v.dash = zv::utf8_to_win("—");
    v.lquote = zv::utf8_to_win("«");
    v.rquote = zv::utf8_to_win("»");
    v.numero = zv::utf8_to_win("№");

    // KOI8-R puts the letters in the order of this string: lower case from 0xC0, upper case from
    // 0xE0; Ё and ё sit apart. Bytes the corpus never writes in KOI8-R map to "?".
    for (int c = 0; c < 256; ++c) v.to_koi[c] = c < 0x80 ? static_cast<unsigned char>(c) : '?';
    // For letter i of this 32-letter order, the lower-case windows-1251 byte maps to 0xC0 + i and
    // its win_upper form to 0xE0 + i. For example, the first letter maps to 0xC0 and its capital
    // to 0xE0.
    const std::string order = zv::utf8_to_win("юабцдефгхийклмнопярстужвьызшэщчъ");
    for (int i = 0; i < 32; ++i) {
        const auto lower = static_cast<unsigned char>(order[i]);
        const auto upper = static_cast<unsigned char>(zv::win_upper(order[i]));
        v.to_koi[lower] = static_cast<unsigned char>(0xC0 + i);
        v.to_koi[upper] = static_cast<unsigned char>(0xE0 + i);
    }
    // Ё and ё sit outside the 32-letter run, so they get their own entries. The [0] takes the
    // single byte utf8_to_win produced for each.
    constexpr unsigned char koi_small_yo = 0xA3, koi_capital_yo = 0xB3;
    v.to_koi[static_cast<unsigned char>(zv::utf8_to_win("ё")[0])] = koi_small_yo;
    v.to_koi[static_cast<unsigned char>(zv::utf8_to_win("Ё")[0])] = koi_capital_yo;
    return v;
}

// A function-local static, built on the first call with thread-safe initialisation. Every later
// caller shares the same lists and table.
const t_vocabulary& vocabulary() {
    static const t_vocabulary v = make_vocabulary();
    return v;
}

// ---- character sets and transfer encodings ------------------------------------------------

std::string to_charset(std::string_view win, t_cs cs) {
    // windows-1251 passes through unchanged, and UTF-8 goes through the platform helper. KOI8-R is
    // mapped byte for byte through the table, so its output has exactly the input's length. The
    // last return only covers values outside the enumeration.
    switch (cs) {
    case t_cs::win1251: return std::string(win);
    case t_cs::utf8: return zv::win_to_utf8(win);
    case t_cs::koi8: {
        const auto& table = vocabulary().to_koi;
        std::string out(win);
        for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
        return out;
    }
    }
    return std::string(win);
}

// The canonical lower-case names. They go into the form labels recorded for each mail, and
// charset_name starts from them.
const char* charset_label(t_cs cs) {
    switch (cs) {
    case t_cs::win1251: return "windows-1251";
    case t_cs::koi8: return "koi8-r";
    case t_cs::utf8: return "utf-8";
    }
    return "";
}

// The charset name as senders write it: mostly lower case, sometimes in capitals.
std::string charset_name(t_rng& rng, t_cs cs) {
    // 30% of names are fully upper-cased. For windows-1251 a further 30% draw changes
    // "WINDOWS-1251" to "Windows-1251" and leaves the lower-case name as it was. The three
    // spellings that can come out are therefore "windows-1251", "WINDOWS-1251" and "Windows-1251".
    // The second draw is made only for windows-1251, because && short-circuits.
    std::string name = charset_label(cs);
    if (chance(rng, 0.3))
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (cs == t_cs::win1251 && chance(rng, 0.3)) name = name[0] == 'W' ? "Windows-1251" : "windows-1251";
    return name;
}

// The values written after Content-Transfer-Encoding.
const char* te_label(t_te te) {
    switch (te) {
    case t_te::eight_bit: return "8bit";
    case t_te::quoted_printable: return "quoted-printable";
    case t_te::base64: return "base64";
    }
    return "";
}

// Upper-case hex digits, as quoted-printable and percent encoding write them.
constexpr char hex_digits[] = "0123456789ABCDEF";

// Writes the prefix and two hex digits of the byte. For example, prefix '=' and byte 0xE9 give
// "=E9".
void append_hex(std::string& out, char prefix, unsigned char c) {
    out += prefix;
    out += hex_digits[c >> 4];
    out += hex_digits[c & 15];
}

// Standard base64: each 3 bytes become 4 characters, and a final 1 or 2 bytes get "==" or "="
// padding. A CR LF follows every 76 output characters (19 groups, i.e. 57 input bytes), and a last
// partial line also ends with CR LF. Empty input gives an empty string. Example: "ab" packs to
// 0x616200 and encodes as "YWI=".
std::string base64_lines(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // 57 input bytes make one 78-byte line (76 characters plus CR LF); the extra 80 covers the
    // last line.
    out.reserve(bytes.size() / 57 * 78 + 80);
    std::size_t i = 0;
    int column = 0;
    while (i < bytes.size()) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        const std::size_t left = bytes.size() - i;
        if (left > 1) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += left > 1 ? alphabet[(n >> 6) & 63] : '=';
        out += left > 2 ? alphabet[n & 63] : '=';
        i += 3;
        column += 4;
        if (column == 76) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column) out += "\r\n";
    return out;
}

// The same encoding with every line break dropped, for encoded words, which must not contain CR
// LF.
std::string base64_plain(std::string_view bytes) {
    std::string lines = base64_lines(bytes);
    std::string out;
    for (char c : lines)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// Quoted-printable of CR LF text, lines at most 76 characters with soft breaks.
std::string qp_lines(std::string_view bytes) {
    // Each CR LF-terminated line is encoded on its own, so hard line breaks stay real CR LFs and
    // are never written as =0D=0A. Bytes 33 to 126 other than '=' stay literal. A blank or tab
    // stays literal unless it is the line's last byte, since trailing whitespace may be lost in
    // transit. Everything else becomes =XX. Text that does not end in CR LF keeps no CR LF at its
    // end.
    std::string out;
    out.reserve(bytes.size() * 2);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t eol = bytes.find("\r\n", pos);
        const bool has_break = eol != std::string_view::npos;
        if (!has_break) eol = bytes.size();
        int column = 0;
        for (std::size_t i = pos; i < eol; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            char piece[3];
            int length = 1;
            const bool blank = c == ' ' || c == '\t';
            if ((c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < eol)) {
                piece[0] = static_cast<char>(c);
            } else {
                piece[0] = '=';
                piece[1] = hex_digits[c >> 4];
                piece[2] = hex_digits[c & 15];
                length = 3;
            }
            // 75 leaves room for the "=" of the soft break within the 76-character limit. For
            // example, a line of 80 letters becomes 75 letters, "=\r\n", then the last 5. A =XX is
            // never split across a soft break because it is placed whole.
            if (column + length > 75) {
                out += "=\r\n";
                column = 0;
            }
            out.append(piece, length);
            column += length;
        }
        if (has_break) out += "\r\n";
        // Steps past the CR LF, or ends the loop at the end of unterminated text.
        pos = has_break ? eol + 2 : eol;
    }
    return out;
}

// Picks the encoding for a body. The last return only covers values outside the enumeration.
std::string transfer_encode(std::string_view bytes, t_te te) {
    switch (te) {
    case t_te::eight_bit: return std::string(bytes);
    case t_te::quoted_printable: return qp_lines(bytes);
    case t_te::base64: return base64_lines(bytes);
    }
    return std::string(bytes);
}

// The byte lengths of the characters of a text in its charset, so that encoded words never cut one.
std::vector<std::size_t> char_lengths(std::string_view bytes, t_cs cs) {
    // In UTF-8 the lead byte gives the sequence length: 0xF0 and up 4, 0xE0 and up 3, 0xC0 and up
    // 2, anything else 1. The single-byte sets always count 1. Example: "Жa" in UTF-8 (D0 96 61)
    // yields {2, 1}. Continuation bytes are skipped over as long as the input is well-formed
    // UTF-8.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = 1;
        if (cs == t_cs::utf8) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        }
        out.push_back(n);
        i += n;
    }
    return out;
}

void q_encode_into(std::string& out, std::string_view bytes) {
    // The Q encoding used in encoded words. A blank becomes '_' and ASCII letters and digits stay
    // literal. Every other byte becomes =XX, including '_', '=' and '?', so each word stays valid
    // wherever it is placed in a header.
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ')
            out += '_';
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out += ch;
        else
            append_hex(out, '=', c);
    }
}

// RFC 2047 encoded words of a windows-1251 text, each at most 75 characters, joined by `separator`
// (a fold in a header line, a blank inside a quoted parameter value).
std::string encoded_words(std::string_view win, t_cs cs, const std::string& charset, char encoding,
                          std::string_view separator) {
    // Empty text produces an empty result, because the loop never runs.
    const std::string bytes = to_charset(win, cs);
    const std::vector<std::size_t> lengths = char_lengths(bytes, cs);
    // 7 counts the fixed characters around an encoded word's text: "=?", "?", the encoding letter,
    // "?" and "?=". For charset "utf-8" that leaves 75 - 12 = 63 characters of encoded text per
    // word.
    const std::size_t room = 75 - (charset.size() + 7);
    std::string out;
    std::size_t pos = 0, ci = 0;
    while (ci < lengths.size()) {
        // Take as many whole characters as fit in this word.
        std::size_t take = 0, encoded = 0, n = 0;
        // For B, grow is the base64 length of all the bytes taken so far plus this character,
        // rounded up to a group of 4, minus what is already counted. Taking 2-byte characters
        // gives: first (0+2+2)/3*4 = 4, second 8 - 4 = 4, third (4+2+2)/3*4 = 8, so grow 0. For Q,
        // grow is the Q-encoded length of this one character.
        while (ci + n < lengths.size()) {
            const std::size_t len = lengths[ci + n];
            std::size_t grow;
            if (encoding == 'B') {
                grow = (take + len + 2) / 3 * 4 - encoded;
            } else {
                std::string q;
                q_encode_into(q, std::string_view(bytes).substr(pos + take, len));
                grow = q.size();
            }
            // The n > 0 test makes each word take at least one character even if that character
            // alone exceeds the room, so the outer loop always advances.
            if (encoded + grow > room && n > 0) break;
            encoded += grow;
            take += len;
            ++n;
        }
        // The separator goes only between words, never before the first one.
        if (!out.empty()) out += separator;
        out += "=?" + charset + "?" + encoding + "?";
        // The chunk holds only whole characters, so a UTF-8 sequence is never split across two
        // words.
        const std::string_view chunk = std::string_view(bytes).substr(pos, take);
        if (encoding == 'B')
            out += base64_plain(chunk);
        else
            q_encode_into(out, chunk);
        out += "?=";
        pos += take;
        ci += n;
    }
    return out;
}

// RFC 2231 percent encoding of a value's bytes.
std::string percent_encode(std::string_view bytes) {
    // Letters, digits, '.', '-' and '_' stay literal. Every other byte, including blanks and all
    // 8-bit bytes, becomes %XX. For example, a blank becomes %20.
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
            c == '-' || c == '_')
            out += ch;
        else
            append_hex(out, '%', c);
    }
    return out;
}

// ---- texts --------------------------------------------------------------------------------

class t_textgen {
public:
    // Keeps the caller's generator by reference, so its draws advance the same stream and the
    // object must not outlive it. rich allows the dash, guillemets and numero sign that KOI8-R
    // lacks.
    t_textgen(t_rng& rng, bool rich) : rng_(rng), rich_(rich), v_(vocabulary()) {}

    std::string word() {
        // Of all words, 5% are English. 3% of the rest (about 2.85% overall) are a number from 1
        // to 2024. The remaining 92% or so are Russian words.
        if (chance(rng_, 0.05)) return pick(rng_, v_.en_words);
        if (chance(rng_, 0.03)) return std::to_string(pick_int(rng_, 1, 2024));
        return pick(rng_, v_.ru_words);
    }

    std::string phrase(int min_words, int max_words) {
        const int n = pick_int(rng_, min_words, max_words);
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += word();
        }
        // A range starting at 0 words could give an empty phrase, hence the check before
        // capitalising its first byte.
        if (!out.empty()) out[0] = zv::win_upper(out[0]);
        return out;
    }

    std::string sentence() {
        // A sentence always has at least 4 words, so out[0] below exists.
        const int n = pick_int(rng_, 4, 16);
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) {
                if (rich_ && chance(rng_, 0.03))
                    out += " " + v_.dash + " ";
                else
                    out += chance(rng_, 0.1) ? ", " : " ";
            }
            if (rich_ && chance(rng_, 0.02))
                out += v_.lquote + word() + v_.rquote;
            else if (rich_ && chance(rng_, 0.005))
                out += v_.numero + " " + std::to_string(pick_int(rng_, 1, 500));
            else
                out += word();
        }
        out[0] = zv::win_upper(out[0]);
        const int end = pick_int(rng_, 0, 99);
        // End marks: 85 of 100 draws give '.', 8 give '?' and 7 give '!'.
        out += end < 85 ? "." : end < 93 ? "?" : "!";
        return out;
    }

    // One to six sentences joined by single blanks.
    std::string paragraph() {
        const int n = pick_int(rng_, 1, 6);
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += sentence();
        }
        return out;
    }

    // Paragraphs of about `length` bytes in all (at least one).
    std::vector<std::string> paragraphs(std::size_t length) {
        // The do-while makes even a length of 0 yield one paragraph. The 4 added per paragraph
        // roughly allows for the line ends and blank line that wrap_paragraphs adds between
        // paragraphs.
        std::vector<std::string> out;
        std::size_t total = 0;
        do {
            out.push_back(paragraph());
            total += out.back().size() + 4;
        } while (total < length);
        return out;
    }

private:
    // A reference, not a copy; see the constructor.
    t_rng& rng_;
    bool rich_;
    const t_vocabulary& v_;
};

// Lines of at most `width` bytes broken at blanks, CR LF after each, a blank line between paragraphs.
std::string wrap_paragraphs(const std::vector<std::string>& paragraphs, std::size_t width = 72) {
    // Greedy wrapping: a word goes on the current line unless the line would pass `width`. Example
    // with width 72: at column 70, a 5-byte word needs 70 + 1 + 5 = 76 > 72, so the line breaks
    // first. A word longer than `width` stands alone on a line without being cut.
    std::string out;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        // The extra CR LF before each paragraph after the first makes the blank line between
        // paragraphs.
        if (p) out += "\r\n";
        std::string_view text = paragraphs[p];
        std::size_t column = 0;
        while (!text.empty()) {
            std::size_t blank = text.find(' ');
            std::string_view word = text.substr(0, blank);
            text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
            if (column && column + 1 + word.size() > width) {
                out += "\r\n";
                column = 0;
            }
            if (column) {
                out += ' ';
                ++column;
            }
            out += word;
            column += word.size();
        }
        out += "\r\n";
    }
    return out;
}

// Breaks HTML into lines of about `width` at blanks outside tags.
std::string wrap_html(std::string_view html, std::size_t width = 76) {
    // A blank outside a tag becomes the line break once the column reaches `width`, so rendered
    // spacing is kept and attribute values inside tags are never broken. A run without blanks is
    // not broken at all, so some lines can be longer than `width`. The column restarts at each
    // '\n' the HTML already holds.
    std::string out;
    out.reserve(html.size() + html.size() / 30);
    std::size_t column = 0;
    bool in_tag = false;
    for (char c : html) {
        if (c == '\n') column = 0;
        if (c == '<') in_tag = true;
        if (c == '>') in_tag = false;
        if (c == ' ' && !in_tag && column >= width) {
            out += "\r\n";
            column = 0;
            continue;
        }
        out += c;
        ++column;
    }
    return out;
}

// An HTML document of the same paragraphs: blocks, lists, a table, emphasis, links and entities.
std::string html_of(t_rng& rng, const std::vector<std::string>& paragraphs, std::string_view title,
                    const std::string& charset) {
    // The paragraphs and title are windows-1251. The caller converts the finished document to the
    // part's character set, and `charset` is only written into the meta tag.
    const t_vocabulary& v = vocabulary();
    std::string html;
    html += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html><head>\r\n";
    html += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\">\r\n";
    html += "<title>";
    html += title;
    html += "</title>\r\n<style type=\"text/css\">body { font-family: Arial, sans-serif; font-size: 10pt }"
            " p { margin: 0 0 8px 0 } .note { color: #808080 }</style>\r\n</head>\r\n<body bgcolor=\"#ffffff\">\r\n";
    // Splits a text at blanks and decorates word by word. Because the loop runs while pos <= size,
    // an empty text yields one empty word. Of 200 draws per word, 6 give bold, 3 italic, 3 a link,
    // 1 quoted, 1 a trailing &amp;, 1 red font and 185 plain. 4% of word gaps become &nbsp;.
    auto inline_text = [&](std::string_view text) {
        std::string out;
        std::size_t pos = 0;
        int word_no = 0;
        while (pos <= text.size()) {
            std::size_t blank = text.find(' ', pos);
            if (blank == std::string_view::npos) blank = text.size();
            std::string word(text.substr(pos, blank - pos));
            // The signs KOI8-R lacks always travel as entities.
            if (word == v.dash) word = "&mdash;";
            if (word.starts_with(v.lquote)) word = "&laquo;" + word.substr(v.lquote.size());
            if (word.size() >= v.rquote.size() && word.ends_with(v.rquote))
                word = word.substr(0, word.size() - v.rquote.size()) + "&raquo;";
            if (word.starts_with(v.numero)) word = "&#8470;" + word.substr(v.numero.size());
            if (word_no) out += chance(rng, 0.04) ? "&nbsp;" : " ";
            const int r = pick_int(rng, 0, 199);
            if (r < 6)
                out += "<b>" + word + "</b>";
            else if (r < 9)
                out += "<i>" + word + "</i>";
            else if (r < 12)
                out += "<a href=\"http://www." + pick(rng, v.domains) + "/news/" +
                       std::to_string(pick_int(rng, 1, 99999)) + "?id=" + std::to_string(pick_int(rng, 1, 999)) +
                       "&amp;utm_source=mail\">" + word + "</a>";
            else if (r < 13)
                out += "&quot;" + word + "&quot;";
            else if (r < 14)
                out += word + " &amp;";
            else if (r < 15)
                out += "<font color=\"#cc0000\">" + word + "</font>";
            else
                out += word;
            ++word_no;
            pos = blank + 1;
        }
        return out;
    };
    // Block choice per paragraph: 60% a <p>, 15% a <div> with a <br> between sentences, 15% a list
    // item per sentence, 10% a one-cell table.
    for (const std::string& p : paragraphs) {
        const int r = pick_int(rng, 0, 99);
        if (r < 60) {
            html += "<p>" + inline_text(p) + "</p>\r\n";
        } else if (r < 75) {
            html += "<div>";
            std::size_t pos = 0;
            while (pos < p.size()) {
                // Only ". " splits sentences. A stop + 1 keeps the period with its sentence, and
                // pos = stop + 1 skips the blank. Sentences ending in '?' or '!' stay joined to
                // the next one.
                std::size_t stop = p.find(". ", pos);
                stop = stop == std::string::npos ? p.size() : stop + 1;
                if (pos) html += "<br>\r\n";
                html += inline_text(std::string_view(p).substr(pos, stop - pos));
                pos = stop + 1;
            }
            html += "</div>\r\n";
        } else if (r < 90) {
            html += "<ul>\r\n";
            std::size_t pos = 0;
            while (pos < p.size()) {
                std::size_t stop = p.find(". ", pos);
                stop = stop == std::string::npos ? p.size() : stop + 1;
                html += "<li>" + inline_text(std::string_view(p).substr(pos, stop - pos)) + "</li>\r\n";
                pos = stop + 1;
            }
            html += "</ul>\r\n";
        } else {
            html += "<table border=\"0\" cellpadding=\"2\"><tr><td class=\"note\">" + inline_text(p) +
                    "</td></tr></table>\r\n";
        }
        // A horizontal rule after 5% of blocks, and an image referring to a cid: URL after 3%.
        if (chance(rng, 0.05)) html += "<hr>\r\n";
        if (chance(rng, 0.03))
            html += "<img src=\"cid:image" + std::to_string(pick_int(rng, 1, 9)) + "\" width=\"120\" alt=\"logo\">\r\n";
    }
    html += "<p class=\"note\">&copy; 2023 &laquo;" + pick(rng, v.companies) + "&raquo;</p>\r\n";
    if (chance(rng, 0.2)) html += "<script type=\"text/javascript\">var n = 1; if (n < 2) { n++; }</script>\r\n";
    html += "</body></html>\r\n";
    // Wrapping runs over the whole document after assembly, header lines included.
    return wrap_html(html);
}

// ---- headers ------------------------------------------------------------------------------

// Days since 1970-01-01 of a civil date (the proleptic Gregorian calendar).
long days_from_civil(int y, int m, int d) {
    // The year is shifted so that it starts in March and the leap day falls at its end. era counts
    // 400-year cycles of 146097 days, and 719468 is the day count from 0000-03-01 to 1970-01-01.
    // Trace for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080. Then 4*146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string date_value(t_rng& rng) {
    // Day 0, 1970-01-01, was a Thursday, so the names start there. Example: 2024-09-02 is day
    // 19968, and 19968 % 7 = 4 gives "Mon".
    static const char* const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // February always has 28 days here, so the 29th is never drawn.
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // "+0300" appears three times among the 16 zones, so it comes up about three times as often as
    // the others.
    static const char* const zones[] = {"+0300", "+0300", "+0300", "+0400", "+0200", "+0000", "-0500",
                                        "-0800", "+0500", "+0700", "GMT", "+0300 (MSK)", "-0700 (PDT)",
                                        "+0100 (CET)", "UT", "+0000 (UTC)"};
    const int year = pick_int(rng, 2018, 2024);
    const int month = pick_int(rng, 1, 12);
    const int day = pick_int(rng, 1, month_days[month - 1]);
    // The double remainder keeps the index in 0..6 even for days before 1970, where % gives a
    // negative result.
    const long weekday = ((days_from_civil(year, month, day) % 7) + 7) % 7;
    char text[80];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %s", days[weekday], day,
                  months[month - 1], year, pick_int(rng, 0, 23), pick_int(rng, 0, 59), pick_int(rng, 0, 59),
                  zones[pick_int(rng, 0, 15)]);
    return text;
}

std::string hex_text(t_rng& rng, int digits) {
    std::string s;
    // One draw per digit, of which only the low 4 bits are used.
    for (int i = 0; i < digits; ++i) s += hex_digits[rng() & 15];
    return s;
}

std::string boundary(t_rng& rng) {
    // Four styles, equally likely. The last one holds a blank and '=', so both callers write the
    // boundary in quotes.
    switch (pick_int(rng, 0, 3)) {
    case 0: return "----=_NextPart_000_" + hex_text(rng, 4) + "_" + hex_text(rng, 8) + "." + hex_text(rng, 8);
    case 1: return "------------" + hex_text(rng, 24);
    case 2: return "b1_" + hex_text(rng, 32);
    default: return "=_alternative " + hex_text(rng, 8) + "_=";
    }
}

// How a header text is written.
enum class t_wordform { ascii, utf8_b, utf8_q, koi8_b, koi8_q, win_b, win_q, raw_koi8 };

// The labels recorded in t_mail as the form of the From name and the subject.
const char* wordform_label(t_wordform f) {
    switch (f) {
    case t_wordform::ascii: return "ascii";
    case t_wordform::utf8_b: return "utf-8 B";
    case t_wordform::utf8_q: return "utf-8 Q";
    case t_wordform::koi8_b: return "koi8-r B";
    case t_wordform::koi8_q: return "koi8-r Q";
    case t_wordform::win_b: return "windows-1251 B";
    case t_wordform::win_q: return "windows-1251 Q";
    case t_wordform::raw_koi8: return "raw koi8-r";
    }
    return "";
}

t_wordform pick_wordform(t_rng& rng, bool raw_allowed) {
    // Shares per 100 draws: UTF-8 B 22, UTF-8 Q 10, KOI8-R B 20, KOI8-R Q 5, windows-1251 B 15,
    // windows-1251 Q 8, raw KOI8-R 10, ASCII 10.
    const int r = pick_int(rng, 0, 99);
    t_wordform f = r < 22   ? t_wordform::utf8_b
                   : r < 32 ? t_wordform::utf8_q
                   : r < 52 ? t_wordform::koi8_b
                   : r < 57 ? t_wordform::koi8_q
                   : r < 72 ? t_wordform::win_b
                   : r < 80 ? t_wordform::win_q
                   : r < 90 ? t_wordform::raw_koi8
                            : t_wordform::ascii;
    // Where raw 8-bit header text is not allowed, its share goes to KOI8-R B, making that 30%.
    if (f == t_wordform::raw_koi8 && !raw_allowed) f = t_wordform::koi8_b;
    return f;
}

// The header value of a windows-1251 text in the given form (ascii texts are passed as they are).
std::string header_text(t_rng& rng, std::string_view win, t_wordform f, std::string_view separator) {
    // The ASCII form returns the text as it is, so callers pass ASCII text with it or change the
    // form first, as address_value does. Raw KOI8-R writes unencoded 8-bit bytes into the header.
    // The separator is passed to encoded_words and is used only between words.
    switch (f) {
    case t_wordform::ascii: return std::string(win);
    case t_wordform::raw_koi8: return to_charset(win, t_cs::koi8);
    case t_wordform::utf8_b: return encoded_words(win, t_cs::utf8, charset_name(rng, t_cs::utf8), 'B', separator);
    case t_wordform::utf8_q: return encoded_words(win, t_cs::utf8, charset_name(rng, t_cs::utf8), 'Q', separator);
    case t_wordform::koi8_b: return encoded_words(win, t_cs::koi8, charset_name(rng, t_cs::koi8), 'B', separator);
    case t_wordform::koi8_q: return encoded_words(win, t_cs::koi8, charset_name(rng, t_cs::koi8), 'Q', separator);
    case t_wordform::win_b: return encoded_words(win, t_cs::win1251, charset_name(rng, t_cs::win1251), 'B', separator);
    case t_wordform::win_q: return encoded_words(win, t_cs::win1251, charset_name(rng, t_cs::win1251), 'Q', separator);
    }
    return std::string(win);
}

struct t_person {
    // The address is always ASCII.
    std::string name;     // windows-1251 display name, "" for a bare address
    std::string address;
};

t_person person(t_rng& rng) {
    const t_vocabulary& v = vocabulary();
    t_person p;
    // One index pair serves both the Cyrillic and the Latin lists, so the local part spells the
    // same name as the display name.
    const std::size_t f = rng() % v.ru_first.size(), l = rng() % v.ru_last.size();
    // Per 100 draws: 70 give a Cyrillic full name, 10 a company name with an "info" or "noreply"
    // local part, 12 a capitalised Latin name and 8 a bare address with an empty name.
    const int r = pick_int(rng, 0, 99);
    std::string local = v.lat_first[f] + (chance(rng, 0.5) ? "." : "_") + v.lat_last[l];
    if (chance(rng, 0.2)) local += std::to_string(pick_int(rng, 1, 99));
    if (r < 70) {
        p.name = v.ru_first[f] + " " + v.ru_last[l];
    } else if (r < 80) {
        p.name = pick(rng, v.companies);
        local = chance(rng, 0.5) ? "info" : "noreply";
    } else if (r < 92) {
        std::string first = v.lat_first[f], last = v.lat_last[l];
        // Subtracting 32 capitalises the first letter; every Latin list entry begins with a
        // lower-case ASCII letter.
        first[0] = static_cast<char>(first[0] - 32);
        last[0] = static_cast<char>(last[0] - 32);
        p.name = first + " " + last;
    }
    p.address = local + "@" + pick(rng, v.domains);
    return p;
}

// True when no byte has its high bit set; an empty string counts as ASCII.
bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// "Name <address>" with the name in the given form (Cyrillic names), quoted (Latin names) or none.
std::string address_value(t_rng& rng, const t_person& p, t_wordform f, std::string* form) {
    // `form` must point to a string. It receives how the name was written, which the caller can
    // record.
    if (p.name.empty()) {
        *form = "address only";
        return p.address;
    }
    if (is_ascii(p.name)) {
        *form = "ascii";
        return (chance(rng, 0.5) ? "\"" + p.name + "\"" : p.name) + " <" + p.address + ">";
    }
    if (f == t_wordform::ascii) f = t_wordform::utf8_b;  // a Cyrillic name is never written bare
    *form = wordform_label(f);
    std::string name = header_text(rng, p.name, f, " ");
    // Only raw 8-bit names are sometimes quoted; encoded words are always left outside quotes.
    if (f == t_wordform::raw_koi8 && chance(rng, 0.5)) name = "\"" + name + "\"";
    return name + " <" + p.address + ">";
}

// Writes the value without folding. Callers fold by putting CR LF and a blank or tab inside the
// value.
void field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

// ---- attachments --------------------------------------------------------------------------

struct t_extension {
    const char* ext;
    const char* type;
};
// Nine extensions and their content types. attachment_part picks one uniformly by the remainder of
// a draw.
constexpr t_extension extensions[] = {
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"zip", "application/zip"},
    {"rar", "application/x-rar-compressed"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
};

std::string random_bytes(t_rng& rng, std::size_t n) {
    // Each draw fills 4 bytes, low byte first. Leftover bytes at the end take the low 8 bits of
    // one draw each, so any size, including 0, is handled.
    std::string out(n, '\0');
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t r = rng();
        out[i] = static_cast<char>(r);
        out[i + 1] = static_cast<char>(r >> 8);
        out[i + 2] = static_cast<char>(r >> 16);
        out[i + 3] = static_cast<char>(r >> 24);
    }
    for (; i < n; ++i) out[i] = static_cast<char>(rng());
    return out;
}

// One attachment part (header and base64 body), its name and how the name is written.
std::string attachment_part(t_rng& rng, std::size_t size, std::string* name_out, std::string* form_out) {
    // The naming draw (0..99) decides both the name and how it is written. Below 25 the name is
    // ASCII. 25 to 54 put encoded words in quoted values, 55 to 69 use a single RFC 2231 value,
    // and 70 to 81 use long names in continuations. 82 to 85 use a language tag, 86 to 92 use
    // octet-stream with the name only in the type, and 93 and up use a bare disposition.
    const t_vocabulary& v = vocabulary();
    const t_extension& ext = extensions[rng() % std::size(extensions)];
    std::string name;
    const int naming = pick_int(rng, 0, 99);
    const bool ascii_name = naming < 25;
    if (ascii_name) {
        static const std::vector<std::string> stems = {"report", "invoice", "scan", "price_list", "IMG_",
                                                       "contract", "photo", "budget-2023", "presentation"};
        name = pick(rng, stems) + std::to_string(pick_int(rng, 1, 9999)) + "." + ext.ext;
    } else {
        name = pick(rng, v.file_stems);
        // Long names are made only in the range whose branch below writes them as continuations.
        if (naming >= 70 && naming < 82) {  // long names, written in RFC 2231 continuations
            name += " " + zv::win_lowercase(pick(rng, v.file_stems)) + " " + pick(rng, v.ru_words) + " " +
                    pick(rng, v.ru_words);
        }
        if (chance(rng, 0.6)) name += " " + std::to_string(pick_int(rng, 1, 2024));
        name += std::string(".") + ext.ext;
    }

    std::string type_line = std::string("Content-Type: ") + ext.type;
    std::string disposition;
    std::string form;
    // Charset per draw of 10: 6 give UTF-8, 2 windows-1251 and 2 KOI8-R.
    auto pick_cs = [&]() {
        const int r = pick_int(rng, 0, 9);
        return r < 6 ? t_cs::utf8 : r < 8 ? t_cs::win1251 : t_cs::koi8;
    };
    if (ascii_name) {
        form = "ascii";
        type_line += ";\r\n\tname=\"" + name + "\"";
        disposition = "attachment;\r\n\tfilename=\"" + name + "\"";
    } else if (naming < 55) {
        // Encoded words inside the quoted values, the way Outlook Express and The Bat! write them.
        const t_cs cs = pick_cs();
        const char enc = chance(rng, 0.8) ? 'B' : 'Q';
        const std::string words = encoded_words(name, cs, charset_name(rng, cs), enc, " ");
        form = std::string("words ") + charset_label(cs) + " " + enc;
        type_line += ";\r\n\tname=\"" + words + "\"";
        disposition = "attachment;\r\n\tfilename=\"" + words + "\"";
    } else if (naming < 70) {
        // RFC 2231 in the disposition, an encoded word in the content type (Thunderbird).
        const t_cs cs = pick_cs();
        form = std::string("rfc2231 ") + charset_label(cs);
        type_line += ";\r\n name=\"" + encoded_words(name, cs, charset_name(rng, cs), 'B', " ") + "\"";
        // The form is charset''value, with an empty language between the two quotes. The value is
        // the percent encoding of the name's bytes in that charset.
        disposition = "attachment;\r\n filename*=" + charset_name(rng, cs) + "''" + percent_encode(to_charset(name, cs));
    } else if (naming < 82) {
        // RFC 2231 continuations: the long name in pieces of about 60 characters.
        const t_cs cs = pick_cs();
        form = std::string("rfc2231 ") + charset_label(cs) + " continued";
        type_line += ";\r\n name=\"" + encoded_words(name, cs, charset_name(rng, cs), 'B', " ") + "\"";
        const std::string encoded = percent_encode(to_charset(name, cs));
        disposition = "attachment";
        std::size_t pos = 0;
        // Continuations: each piece is written as filename*N*= with at most 60 characters, and
        // only piece 0 carries the charset prefix.
        for (int piece = 0; pos < encoded.size(); ++piece) {
            std::size_t take = std::min<std::size_t>(60, encoded.size() - pos);
            // Never cut a %XX.
            if (pos + take < encoded.size()) {
                // If the cut would leave a '%' or "%X" at the end of the piece, the cut moves back
                // before the '%'. Example: in a 130-character value, if position 59 holds '%' the
                // first piece takes 59 characters. The last piece is never shortened.
                if (encoded[pos + take - 1] == '%') take -= 1;
                else if (take >= 2 && encoded[pos + take - 2] == '%') take -= 2;
            }
            disposition += ";\r\n filename*" + std::to_string(piece) + "*=";
            if (piece == 0) disposition += charset_name(rng, cs) + "''";
            disposition += encoded.substr(pos, take);
            pos += take;
        }
    } else if (naming < 86) {
        // RFC 2231 with a language tag.
        form = "rfc2231 utf-8 with language";
        type_line += ";\r\n name=\"" + encoded_words(name, t_cs::utf8, "utf-8", 'B', " ") + "\"";
        disposition = "attachment;\r\n filename*=utf-8'ru'" + percent_encode(to_charset(name, t_cs::utf8));
    } else if (naming < 93) {
        // Only a name in the content type, of application/octet-stream, and no disposition.
        const t_cs cs = pick_cs();
        form = std::string("octet-stream name only, ") + charset_label(cs) + " B";
        // The whole type line is replaced and the disposition stays empty, so no
        // Content-Disposition field is written below.
        type_line = "Content-Type: application/octet-stream;\r\n\tname=\"" +
                    encoded_words(name, cs, charset_name(rng, cs), 'B', " ") + "\"";
    } else {
        // A bare "attachment" disposition; the name is in the content type.
        const t_cs cs = pick_cs();
        form = std::string("bare disposition, ") + charset_label(cs) + " B";
        type_line += ";\r\n\tname=\"" + encoded_words(name, cs, charset_name(rng, cs), 'B', " ") + "\"";
        disposition = "attachment";
    }

    // The content is always random bytes in base64. The disposition field appears only when one
    // was built.
    std::string part = type_line + "\r\nContent-Transfer-Encoding: base64\r\n";
    if (!disposition.empty()) part += "Content-Disposition: " + disposition + "\r\n";
    part += "\r\n";
    part += base64_lines(random_bytes(rng, size));
    *name_out = name;
    *form_out = form;
    return part;
}

// ---- messages -----------------------------------------------------------------------------

// Rough ratio of encoded body bytes to windows-1251 text bytes, for aiming at a message size.
double expansion(t_cs cs, t_te te) {
    // Cyrillic letters take 2 bytes in UTF-8 while blanks and punctuation take 1, hence about 1.8.
    // For base64, 78 output bytes carry 57 input bytes, which is about 1.37. In quoted-printable
    // every 8-bit byte becomes 3 characters, which gives the larger factors.
    const double charset = cs == t_cs::utf8 ? 1.8 : 1.0;
    switch (te) {
    case t_te::eight_bit: return charset;
    case t_te::base64: return charset * 1.37;
    case t_te::quoted_printable: return cs == t_cs::utf8 ? 4.6 : 2.6;
    }
    return charset;
}

struct t_textbody {
    // The character set and transfer encoding of a text body, with the charset's spelled name as
    // it appears in the headers.
    t_cs cs;
    t_te te;
    std::string charset;
};

t_textbody pick_textbody(t_rng& rng) {
    t_textbody b;
    // Charset per 100 draws: 40 windows-1251, 35 KOI8-R, 25 UTF-8. Encoding: 35 8bit, 35
    // quoted-printable, 30 base64.
    const int c = pick_int(rng, 0, 99);
    b.cs = c < 40 ? t_cs::win1251 : c < 75 ? t_cs::koi8 : t_cs::utf8;
    const int t = pick_int(rng, 0, 99);
    b.te = t < 35 ? t_te::eight_bit : t < 70 ? t_te::quoted_printable : t_te::base64;
    b.charset = charset_name(rng, b.cs);
    return b;
}

std::string content_type_line(t_rng& rng, const char* type, const std::string& charset) {
    // 60% of the charset values are quoted, and half of the fields fold before the parameter.
    const bool quoted = chance(rng, 0.6);
    const char* fold = chance(rng, 0.5) ? ";\r\n\t" : "; ";
    return std::string("Content-Type: ") + type + fold + "charset=" + (quoted ? "\"" : "") + charset +
           (quoted ? "\"" : "") + "\r\n";
}

std::string text_part_header(t_rng& rng, const char* type, const t_textbody& b) {
    return content_type_line(rng, type, b.charset) + "Content-Transfer-Encoding: " + te_label(b.te) + "\r\n";
}

// Makes one message per make() call from its own seeded mt19937. Every draw goes through the
// arithmetic helpers above, so a given seed gives the same sequence of messages.
class t_mailgen {
public:
    explicit t_mailgen(unsigned seed) : rng_(seed), v_(vocabulary()) {}

    t_mail make() {
        t_mail m;
        const double u = pick_real(rng_);
        // Target sizes: 70% of messages fall in 1 to 10 KiB, 25% in 10 to 200 KiB and 5% in 200
        // KiB to 2 MiB, each drawn log-uniformly.
        const std::size_t target = u < 0.70   ? log_uniform(rng_, 1024, 10240)
                                   : u < 0.95 ? log_uniform(rng_, 10240, 204800)
                                              : log_uniform(rng_, 204800, 2097152);
        m.kind = pick_kind(target);

        // The body's structure first: it decides whether raw KOI8-R header text would be read right
        // (the message declares no charset, or declares KOI8-R).
        t_textbody body = pick_textbody(rng_);
        if (m.kind == t_mailkind::legacy_koi8) {
            body.cs = t_cs::koi8;
            body.te = t_te::eight_bit;
        }
        // A multipart message declares no charset at its top level, and a single part declaring
        // KOI8-R matches the raw bytes. Only in those cases are 8-bit KOI8-R bytes in headers
        // allowed.
        const bool single = m.kind == t_mailkind::plain || m.kind == t_mailkind::html_only ||
                            m.kind == t_mailkind::legacy_koi8;
        const bool raw_allowed = !single || body.cs == t_cs::koi8;

        std::string head = envelope(m, raw_allowed);
        std::string text;
        if (m.kind == t_mailkind::legacy_koi8) {
            // The body gets what is left of the target after the headers, but never less than 200
            // bytes.
            const std::size_t room = target > head.size() + 200 ? target - head.size() : 200;
            // The expected text m.plain stays in windows-1251 and is converted only when written.
            // With rich off it holds no sign that KOI8-R would turn into "?".
            m.plain = wrap_paragraphs(t_textgen(rng_, false).paragraphs(room));
            m.plain_form = "none declared, raw koi8-r";
            // Legacy mail has no MIME-Version and no Content-Type; the raw KOI8-R body follows the
            // blank line directly.
            text = head + "\r\n" + to_charset(m.plain, t_cs::koi8);
            m.text = std::move(text);
            return m;
        }
        head += "MIME-Version: 1.0\r\n";
        const std::string tail = tail_fields();
        // The body's room is the target less the headers written so far and the tail fields, but
        // never less than 300 bytes.
        const std::size_t room = target > head.size() + tail.size() + 300 ? target - head.size() - tail.size() : 300;

        switch (m.kind) {
        case t_mailkind::plain: {
            const std::string bodytext = plain_body(m, body, room);
            text = head + text_part_header(rng_, "text/plain", body) + tail + "\r\n" + bodytext;
            break;
        }
        case t_mailkind::html_only: {
            t_textgen gen(rng_, body.cs != t_cs::koi8);
            // The text is shrunk by a further 1.5 because markup makes the HTML about half again
            // as long as its text.
            const auto paragraphs = gen.paragraphs(static_cast<std::size_t>(room / (1.5 * expansion(body.cs, body.te))));
            const std::string html = html_of(rng_, paragraphs, m.subject, body.charset);
            m.has_html = true;
            text = head + text_part_header(rng_, "text/html", body) + tail + "\r\n" +
                   transfer_encode(to_charset(html, body.cs), body.te);
            break;
        }
        case t_mailkind::alternative: {
            const std::string b = boundary(rng_);
            text = head + "Content-Type: multipart/alternative;\r\n\tboundary=\"" + b + "\"\r\n" + tail + "\r\n" +
                   alternative_body(m, body, b, room);
            break;
        }
        case t_mailkind::mixed:
        case t_mailkind::mixed_alternative: {
            const std::string b = boundary(rng_);
            // The preamble sits between the header and the first boundary line.
            text = head + "Content-Type: multipart/mixed;\r\n\tboundary=\"" + b + "\"\r\n" + tail + "\r\n" +
                   "This is a multi-part message in MIME format.\r\n\r\n" + mixed_body(m, body, b, room);
            break;
        }
        // Legacy mail has already returned above; this case only makes the switch cover every
        // kind.
        case t_mailkind::legacy_koi8: break;
        }
        m.text = std::move(text);
        return m;
    }

private:
    t_mailkind pick_kind(std::size_t target) {
        const int r = pick_int(rng_, 0, 99);
        // For big mail: 10% plain, 5% HTML only, 10% alternative, 50% mixed, 25%
        // mixed+alternative, and never legacy.
        if (target > 204800) {  // big mail is mostly mail with attachments
            return r < 10 ? t_mailkind::plain : r < 15 ? t_mailkind::html_only : r < 25 ? t_mailkind::alternative
                   : r < 75 ? t_mailkind::mixed : t_mailkind::mixed_alternative;
        }
        // Otherwise: 30% plain, 4% legacy, 6% HTML only, 25% alternative, 22% mixed, 13%
        // mixed+alternative.
        return r < 30   ? t_mailkind::plain
               : r < 34 ? t_mailkind::legacy_koi8
               : r < 40 ? t_mailkind::html_only
               : r < 65 ? t_mailkind::alternative
               : r < 87 ? t_mailkind::mixed
                        : t_mailkind::mixed_alternative;
    }

    // Return-Path, Received, Message-ID, From, To, Cc, Subject, Date.
    std::string envelope(t_mail& m, bool raw_allowed) {
        std::string h;
        const t_person from = person(rng_);
        field(h, "Return-Path", "<" + from.address + ">");
        const int hops = pick_int(rng_, 1, 4);
        for (int i = 0; i < hops; ++i) {
            const std::string relay = "mx" + std::to_string(pick_int(rng_, 1, 20)) + "." + pick(rng_, v_.domains);
            field(h, "Received",
                  "from " + relay + " (" + relay + " [10." + std::to_string(pick_int(rng_, 0, 255)) + "." +
                      std::to_string(pick_int(rng_, 0, 255)) + "." + std::to_string(pick_int(rng_, 1, 254)) +
                      "])\r\n\tby mail." + pick(rng_, v_.domains) + " with ESMTP id " + hex_text(rng_, 10) +
                      "\r\n\tfor <user@example.com>; " + date_value(rng_));
        }
        field(h, "Message-ID", "<" + hex_text(rng_, 12) + "." + hex_text(rng_, 6) + "@" + pick(rng_, v_.domains) + ">");

        const bool legacy = m.kind == t_mailkind::legacy_koi8;
        const t_wordform from_form = legacy ? t_wordform::raw_koi8 : pick_wordform(rng_, raw_allowed);
        t_person sender = from;
        // A legacy From must carry Cyrillic text. An empty or Latin name is replaced by a fresh
        // Cyrillic one, while the drawn address is kept.
        if (legacy && (sender.name.empty() || is_ascii(sender.name)))
            sender.name = v_.ru_first[rng_() % v_.ru_first.size()] + " " + v_.ru_last[rng_() % v_.ru_last.size()];
        field(h, "From", address_value(rng_, sender, from_form, &m.from_form));
        // The expected From name, in windows-1251 as it should read once decoded.
        m.from_name = sender.name;

        const int recipients = pick_int(rng_, 1, 3);
        std::string to;
        for (int i = 0; i < recipients; ++i) {
            std::string ignored;
            // Recipients are separated by a comma and a fold.
            if (i) to += ",\r\n\t";
            to += address_value(rng_, person(rng_), legacy ? t_wordform::raw_koi8 : pick_wordform(rng_, raw_allowed), &ignored);
        }
        field(h, "To", to);
        if (chance(rng_, 0.15)) {
            std::string ignored;
            // Cc is drawn without the legacy override, but for legacy mail raw_allowed is true
            // anyway, because its body is KOI8-R.
            field(h, "Cc", address_value(rng_, person(rng_), pick_wordform(rng_, raw_allowed), &ignored));
        }

        t_wordform subject_form = legacy ? t_wordform::raw_koi8 : pick_wordform(rng_, raw_allowed);
        std::string prefix;
        const int p = pick_int(rng_, 0, 99);
        if (p < 20) prefix = "Re: ";
        else if (p < 25) prefix = "Fwd: ";
        std::string subject;
        // The ASCII form needs ASCII text, so the subject is built from English words and a
        // number. The other forms get a Russian phrase of 2 to 7 words, or 2 to 14 words in 20% of
        // cases.
        if (subject_form == t_wordform::ascii) {
            subject = pick(rng_, v_.en_words) + " " + pick(rng_, v_.en_words) + " " + pick(rng_, v_.en_words) +
                      " " + std::to_string(pick_int(rng_, 1, 999));
            subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
        } else {
            subject = t_textgen(rng_, false).phrase(2, chance(rng_, 0.2) ? 14 : 7);
        }
        m.subject = prefix + subject;
        m.subject_form = wordform_label(subject_form);
        // The Re:/Fwd: prefix stays outside the encoding. The words are folded with CR LF and a
        // blank, and m.subject keeps the decoded windows-1251 form including the prefix.
        field(h, "Subject", prefix + header_text(rng_, subject, subject_form, "\r\n "));
        field(h, "Date", date_value(rng_));
        return h;
    }

    // X-Mailer, X-Priority and friends, written behind the content type.
    std::string tail_fields() {
        std::string h;
        // 80% of messages carry an X-Mailer and 60% an X-Priority, half of the latter with
        // X-MSMail-Priority. 20% carry a spam flag, which is YES in a fifth of those.
        if (chance(rng_, 0.8)) field(h, "X-Mailer", pick(rng_, v_.mailers));
        if (chance(rng_, 0.6)) {
            static const std::vector<std::string> priorities = {"3 (Normal)", "3 (Normal)", "3", "1 (Highest)",
                                                                "2 (High)", "5 (Lowest)"};
            field(h, "X-Priority", pick(rng_, priorities));
            if (chance(rng_, 0.5)) field(h, "X-MSMail-Priority", "Normal");
        }
        if (chance(rng_, 0.2)) field(h, "X-Spam-Flag", chance(rng_, 0.2) ? "YES" : "NO");
        return h;
    }

    // The encoded body of a text/plain part of about `room` bytes; records the expected text.
    std::string plain_body(t_mail& m, const t_textbody& b, std::size_t room) {
        t_textgen gen(rng_, b.cs != t_cs::koi8);
        // The room is divided by the expansion to get the windows-1251 text size to aim for.
        m.plain = wrap_paragraphs(gen.paragraphs(static_cast<std::size_t>(room / expansion(b.cs, b.te))));
        m.plain_form = std::string(charset_label(b.cs)) + "/" + te_label(b.te);
        return transfer_encode(to_charset(m.plain, b.cs), b.te);
    }

    std::string alternative_body(t_mail& m, const t_textbody& b, const std::string& bound, std::size_t room) {
        t_textgen gen(rng_, b.cs != t_cs::koi8);
        // The plain and HTML parts share the room and the same paragraphs. Since the HTML is about
        // 1.5 times the text, the text is aimed at about room / (2.6 × expansion).
        const auto paragraphs = gen.paragraphs(static_cast<std::size_t>(room / (2.6 * expansion(b.cs, b.te))));
        m.plain = wrap_paragraphs(paragraphs);
        m.plain_form = std::string(charset_label(b.cs)) + "/" + te_label(b.te);
        m.has_html = true;
        // The HTML part often travels in another transfer encoding than the text.
        t_textbody hb = b;
        // In 40% of messages the HTML part switches to quoted-printable or base64 in equal shares.
        // Its charset and spelling stay those of the text part.
        if (chance(rng_, 0.4)) hb.te = chance(rng_, 0.5) ? t_te::quoted_printable : t_te::base64;
        std::string out = "--" + bound + "\r\n" + text_part_header(rng_, "text/plain", b) + "\r\n" +
                          transfer_encode(to_charset(m.plain, b.cs), b.te) + "\r\n--" + bound + "\r\n" +
                          text_part_header(rng_, "text/html", hb) + "\r\n" +
                          transfer_encode(to_charset(html_of(rng_, paragraphs, m.subject, hb.charset), hb.cs), hb.te) +
                          "\r\n--" + bound + "--\r\n";
        return out;
    }

    std::string mixed_body(t_mail& m, const t_textbody& b, const std::string& bound, std::size_t room) {
        const int count = pick_int(rng_, 1, 3);
        // The text part gets at most 35% of the room and at most a random 400 to 12000 bytes.
        std::size_t text_room = std::min<std::size_t>(room * 35 / 100, static_cast<std::size_t>(pick_int(rng_, 400, 12000)));
        std::string out = "--" + bound + "\r\n";
        if (m.kind == t_mailkind::mixed_alternative) {
            const std::string inner = boundary(rng_);
            // The inner multipart header ends and is followed by an empty line, because a boundary
            // delimiter begins with its own CR LF.
            out += "Content-Type: multipart/alternative;\r\n\tboundary=\"" + inner + "\"\r\n\r\n\r\n" +
                   alternative_body(m, b, inner, text_room);
        } else {
            out += text_part_header(rng_, "text/plain", b) + "\r\n" + plain_body(m, b, text_room);
        }
        // 300 bytes are allowed for each attachment's header. Three quarters of what is left
        // becomes raw bytes, because base64 grows them by about 4/3. The result is at least 200
        // bytes.
        const std::size_t used = text_room + 300 * static_cast<std::size_t>(count);
        const std::size_t left = room > used ? room - used : 0;
        std::size_t raw_total = std::max<std::size_t>(left * 3 / 4, 200);
        m.attachments = count;
        for (int i = 0; i < count; ++i) {
            // Each attachment before the last takes 20% to 80% of the remaining raw bytes, and the
            // last takes the rest, with at least 100 bytes each. Example: room 100000, text_room
            // 5000, 2 attachments gives used 5600, left 94400 and raw_total 70800. A draw of 0.5
            // makes the first attachment 35400 bytes and leaves 35400 for the second.
            std::size_t size = i + 1 == count ? raw_total : static_cast<std::size_t>(raw_total * (0.2 + 0.6 * pick_real(rng_)));
            size = std::max<std::size_t>(size, 100);
            raw_total = raw_total > size ? raw_total - size : 100;
            std::string name, form;
            out += "\r\n--" + bound + "\r\n" + attachment_part(rng_, size, &name, &form);
            // Only the first attachment's name and form are recorded; m.attachments holds the
            // count.
            if (i == 0) {
                m.attachment = name;
                m.attachment_form = form;
            }
        }
        out += "\r\n--" + bound + "--\r\n";
        return out;
    }

    t_rng rng_;
    const t_vocabulary& v_;
};

}  // namespace

// One generator makes every message in turn, so message i depends on all draws before it. The same
// seed gives the same list, and a longer list starts with the messages of a shorter one.
std::vector<t_mail> make_mail_corpus(int count, unsigned seed) {
    t_mailgen gen(seed);
    std::vector<t_mail> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(gen.make());
    return out;
}

}  // namespace zvbench
