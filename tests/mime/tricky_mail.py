#!/usr/bin/python3
"""Writes a few hundred tricky but legal messages into a folder, the same ones on every run.

    tricky_mail.py FOLDER [COUNT]

Cyrillic in koi8-r, windows-1251 and utf-8 (headers as RFC 2047 B and Q words, split over several
words and folded, or as raw UTF-8), bodies in base64, quoted-printable and 8bit, RFC 2231 file name
continuations, nested multiparts, message/rfc822, attachments placed before the body, Western and
Central European charsets, dates with obsolete zone names, quoted parameters followed by blanks,
base64 with blanks inside lines, quoted-printable ending in a soft break, and LF-only line ends.
"""
import base64
import os
import quopri
import random
import sys

RUSSIAN = [
    "Привет, мир",
    "Отчёт за второй квартал",
    "Съешь же ещё этих мягких французских булок, да выпей чаю",
    "Встреча в пятницу в 15:00",
    "Ёлки-палки, опять понедельник",
    "Счёт № 42 от 5 мая",
    "Иван Петров",
    "Мария Сидорова-Ковалёва",
    "Служба поддержки",
    "Ответ на ваш вопрос о заказе",
]
UKRAINIAN = ["Україна: їжак і ґанок", "Єдність і розвиток"]
WESTERN = ["Café déjà vu", "Naïve façade, señor", "Grüße aus Köln", "Prix: 10 € seulement"]
CENTRAL = ["Zażółć gęślą jaźń", "Příliš žluťoučký kůň"]
ASCII = [
    "Set timeout=30 and retry",
    "R&D budget for the second half",
    "under_score_names stay as they are",
    "Quarterly report for the second quarter of the year, with figures and notes attached",
    "Re: meeting",
    "100% =?not an encoded word",
]
NAMES_ASCII = ["John Smith", "Alice O'Brien", "Support Team"]
DOMAINS = ["example.com", "mail.example.org", "test.example.net"]

CYR_CHARSETS = ["koi8-r", "windows-1251", "utf-8"]
ZONES_OBSOLETE = ["EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT", "UT", "GMT"]
ZONE_OFFSETS = {"EST": -300, "EDT": -240, "CST": -360, "CDT": -300, "MST": -420, "MDT": -360,
                "PST": -480, "PDT": -420, "UT": 0, "GMT": 0}
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


class Writer:
    def __init__(self, rnd):
        self.r = rnd

    # ---- headers ---------------------------------------------------------------------------
    def encoded_words(self, text, charset, enc, max_chars=None):
        """text as one or more RFC 2047 words, split at character boundaries."""
        r = self.r
        try:
            text.encode(charset)
        except UnicodeEncodeError:
            charset = "utf-8"
        pieces = []
        if max_chars is None:
            max_chars = r.choice([6, 10, 15, 40])
        i = 0
        while i < len(text):
            n = max(1, min(len(text) - i, r.randint(3, max_chars)))
            pieces.append(text[i:i + n])
            i += n
        words = []
        for p in pieces:
            raw = p.encode(charset)
            if enc == "B":
                words.append("=?%s?B?%s?=" % (charset, base64.b64encode(raw).decode()))
            else:
                q = ""
                for b in raw:
                    c = chr(b)
                    if c == " ":
                        q += "_"
                    elif b < 0x80 and (c.isalnum() or c in "!*+-/"):
                        q += c
                    else:
                        q += "=%02X" % b
                words.append("=?%s?Q?%s?=" % (charset.upper() if r.random() < 0.2 else charset, q))
        sep = [" ", "\r\n ", "\r\n\t", " \r\n  "]
        out = words[0]
        for w in words[1:]:
            out += r.choice(sep) + w
        return out

    def fold(self, text):
        """Folds plain text at some of its blanks: the blank stays before the line break."""
        r = self.r
        words = text.split(" ")
        out = words[0]
        for w in words[1:]:
            out += ("\r\n " if r.random() < 0.35 else " ") + w
        return out

    def header_text(self, text):
        """A header text written the way some mail program would write it."""
        r = self.r
        if all(ord(c) < 128 for c in text):
            return self.fold(text)
        charset = self.charset_for(text)
        style = r.random()
        if style < 0.12 and charset == "utf-8":
            return text.encode("utf-8").decode("latin-1")  # raw UTF-8 (RFC 6532)
        return self.encoded_words(text, charset, r.choice("BQ"))

    def charset_for(self, text):
        r = self.r
        if text in UKRAINIAN:
            return r.choice(["koi8-u", "utf-8", "windows-1251"])
        if text in WESTERN:
            return r.choice(["iso-8859-15", "windows-1252", "utf-8"] if "€" in text
                            else ["iso-8859-1", "windows-1252", "iso-8859-15", "utf-8"])
        if text in CENTRAL:
            return r.choice(["iso-8859-2", "utf-8"])
        return r.choice(CYR_CHARSETS)

    def address(self):
        r = self.r
        local = r.choice(["ivan", "maria.s", "support", "j.smith", "info+news"])
        addr = "%s@%s" % (local, r.choice(DOMAINS))
        kind = r.random()
        if kind < 0.15:
            return addr
        if kind < 0.35:
            name = r.choice(NAMES_ASCII)
            if r.random() < 0.3:
                return '"%s" <%s>' % (name, addr)
            return self.fold(name) + " <%s>" % addr
        if kind < 0.45:
            return '"Petrov, Ivan" <%s>' % addr
        name = r.choice(RUSSIAN[6:9])
        return self.encoded_words(name, r.choice(CYR_CHARSETS), r.choice("BQ")) + \
            r.choice([" ", "\r\n "]) + "<%s>" % addr

    def date(self):
        r = self.r
        year = r.randint(1998, 2030)
        month = r.randint(1, 12)
        day = r.randint(1, 28)
        hh, mm, ss = r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)
        style = r.random()
        if style < 0.3:
            zone = r.choice(ZONES_OBSOLETE)
        else:
            off = r.choice([0, 180, -300, 330, 545, -720, 840, 60])
            zone = "%s%02d%02d" % ("+" if off >= 0 else "-", abs(off) // 60, abs(off) % 60)
            if r.random() < 0.15:
                zone += " (%s)" % r.choice(["MSK", "UTC", "Eastern Standard Time"])
        import datetime
        dow = DAYS[datetime.date(year, month, day).weekday()]
        body = "%d %s %d %02d:%02d:%02d %s" % (day, MONTHS[month - 1], year, hh, mm, ss, zone)
        form = r.random()
        if form < 0.15:
            return body
        if form < 0.3:
            return "%s,%s" % (dow, body)  # no blank after the comma
        if form < 0.4:
            return "%s, %s" % (dow, body.replace(" %02d:" % hh, "\r\n %02d:" % hh, 1))
        return "%s, %s" % (dow, body)

    # ---- bodies ----------------------------------------------------------------------------
    def body_text(self):
        r = self.r
        lines = []
        for _ in range(r.randint(1, 6)):
            pool = r.choice([RUSSIAN, RUSSIAN, ASCII, WESTERN, CENTRAL, UKRAINIAN])
            lines.append(" ".join(r.choice(pool) for _ in range(r.randint(1, 4))))
        return "\n".join(lines) + ("\n" if r.random() < 0.7 else "")

    def encode_body(self, raw, cte):
        """raw bytes with LF line ends -> the body text in the transfer encoding, CR LF ends."""
        r = self.r
        if cte == "base64":
            b = base64.b64encode(raw).decode()
            width = r.choice([76, 64, 72])
            lines = [b[i:i + width] for i in range(0, len(b), width)] or [""]
            if r.random() < 0.25:
                # blanks and line breaks inside lines, as some programs write them
                lines = [" ".join(l[i:i + 8] for i in range(0, len(l), 8)) for l in lines]
            if r.random() < 0.15:
                lines = [l[:20] + "\r\n" + l[20:] for l in lines]
            return "\r\n".join(lines) + "\r\n"
        if cte == "quoted-printable":
            q = quopri.encodestring(raw.replace(b"\n", b"\r\n")).decode("ascii")
            q = q.replace("\r\n", "\n").replace("\n", "\r\n")
            if r.random() < 0.3 and not q.endswith("=\r\n"):
                q = q.rstrip("\r\n") + "=\r\n"  # the last line ends in a soft break
            return q if q.endswith("\r\n") else q + "\r\n"
        return raw.decode("latin-1").replace("\n", "\r\n")

    def text_part(self, subtype="plain", disposition=None, filename=None):
        r = self.r
        text = self.body_text()
        if subtype == "html":
            text = "<html><body><p>%s</p></body></html>\n" % text.replace("\n", "<br>\n")
        charset = self.charset_for(r.choice(RUSSIAN + WESTERN + CENTRAL + UKRAINIAN))
        try:
            raw = text.encode(charset)
        except UnicodeEncodeError:
            charset = "utf-8"
            raw = text.encode(charset)
        cte = r.choice(["base64", "quoted-printable", "8bit"])
        quote = r.random()
        if quote < 0.2:
            ct = 'text/%s; charset="%s" ;' % (subtype, charset)
        elif quote < 0.5:
            ct = 'text/%s; charset="%s"' % (subtype, charset)
        elif quote < 0.6:
            ct = "text/%s;\r\n\tcharset=%s" % (subtype, charset)
        else:
            ct = "text/%s; charset=%s" % (subtype, charset)
        h = "Content-Type: %s\r\nContent-Transfer-Encoding: %s\r\n" % (ct, cte)
        if disposition:
            h += "Content-Disposition: %s" % disposition
            if filename:
                h += "; " + self.filename_param(filename)
            h += "\r\n"
        return h + "\r\n" + self.encode_body(raw, cte)

    def filename_param(self, name):
        r = self.r
        if all(ord(c) < 128 for c in name):
            style = r.random()
            if style < 0.3:
                return 'filename="%s" ' % name
            if style < 0.5:
                return "filename=%s" % name
            return 'filename="%s"' % name
        style = r.random()
        if style < 0.5:
            # RFC 2231 continuations, the first piece with the charset and language
            enc = "".join(c if c.isalnum() and ord(c) < 128 else "".join("%%%02X" % b for b in c.encode("utf-8"))
                          for c in name)
            pieces, i = [], 0
            while i < len(enc):
                n = r.randint(6, 20)
                while i + n < len(enc) and "%" in enc[i + n - 2:i + n]:
                    n += 1
                pieces.append(enc[i:i + n])
                i += n
            out = []
            for k, p in enumerate(pieces):
                out.append("filename*%d*=%s%s" % (k, "utf-8''" if k == 0 else "", p))
            return ";\r\n ".join(out)
        if style < 0.75:
            return "filename*=utf-8''" + "".join(
                c if c.isalnum() and ord(c) < 128 else "".join("%%%02X" % b for b in c.encode("utf-8")) for c in name)
        return 'filename="%s"' % self.encoded_words(name, "utf-8", "B", max_chars=40).replace("\r\n", "")

    def attachment(self):
        r = self.r
        kind = r.random()
        if kind < 0.5:
            name = r.choice(["report.pdf", "data.bin", "Отчёт за май.pdf", "список.docx", "photo 1.jpg"])
            ctype = {"pdf": "application/pdf", "bin": "application/octet-stream", "docx": "application/octet-stream",
                     "jpg": "image/jpeg"}[name.rsplit(".", 1)[1]]
            data = bytes(r.randrange(256) for _ in range(r.randint(10, 300)))
            b = base64.b64encode(data).decode()
            b = "\r\n".join(b[i:i + 76] for i in range(0, len(b), 76))
            return ("Content-Type: %s\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; %s\r\n"
                    "\r\n%s\r\n" % (ctype, self.filename_param(name), b))
        if kind < 0.75:
            return self.text_part("plain", "attachment", r.choice(["notes.txt", "readme.txt", "заметки.txt"]))
        # an embedded message
        inner = self.message(depth=2, top=False)
        return "Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" + inner

    def boundary(self):
        return "=_b%08x" % self.r.getrandbits(32)

    def multipart(self, subtype, parts):
        b = self.boundary()
        bq = '"%s"' % b if self.r.random() < 0.7 else b
        out = "Content-Type: multipart/%s; boundary=%s\r\n\r\nThis is a multi-part message in MIME format.\r\n" % (
            subtype, bq)
        for p in parts:
            out += "\r\n--%s\r\n%s" % (b, p)
        return out + "\r\n--%s--\r\n" % b

    def content(self, depth):
        r = self.r
        shape = r.random()
        if depth > 1 or shape < 0.35:
            return self.text_part("plain")
        if shape < 0.45:
            return self.text_part("html")
        if shape < 0.6:
            return self.multipart("alternative", [self.text_part("plain"), self.text_part("html")])
        if shape < 0.75:
            return self.multipart("mixed", [self.text_part("plain")] +
                                  [self.attachment() for _ in range(r.randint(1, 2))])
        if shape < 0.85:
            # an attachment placed before the body
            return self.multipart("mixed", [self.attachment(), self.text_part("plain")])
        return self.multipart("mixed", [
            self.multipart("alternative", [self.text_part("plain"), self.text_part("html")]),
            self.attachment()])

    def message(self, depth=0, top=True):
        r = self.r
        subject_pool = r.choice([RUSSIAN, RUSSIAN, ASCII, WESTERN, CENTRAL, UKRAINIAN])
        h = "From: %s\r\n" % self.address()
        to = self.address()
        if r.random() < 0.3:
            to += ",\r\n " + self.address()
        h += "To: %s\r\n" % to
        h += "Subject: %s\r\n" % self.header_text(r.choice(subject_pool))
        h += "Date: %s\r\n" % self.date()
        h += "Message-ID: <%08x@%s>\r\nMIME-Version: 1.0\r\n" % (r.getrandbits(32), r.choice(DOMAINS))
        return h + self.content(depth + 1)


def write_corpus(folder, count=300, seed=1251):
    rnd = random.Random(seed)
    w = Writer(rnd)
    os.makedirs(folder, exist_ok=True)
    names = []
    for i in range(count):
        text = w.message()
        lf_only = rnd.random() < 0.12
        if lf_only:
            text = text.replace("\r\n", "\n")
        name = os.path.join(folder, "tricky_%03d%s.eml" % (i, "_lf" if lf_only else ""))
        with open(name, "wb") as f:
            # every character of the text stands for one byte
            f.write(text.encode("latin-1"))
        names.append(name)
    return names


if __name__ == "__main__":
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    write_corpus(folder, count)
