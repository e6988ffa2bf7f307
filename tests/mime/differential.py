#!/usr/bin/python3
"""Differential test of the message decoding against Python's email package.

    differential.py --dump build/tests/mime/mime_dump --work FOLDER [--count N] [--keep-going] [FILE...]

The corpus: the e-mail test messages that Python ships (Debian libpython3.11-testsuite), taken as a
POP3 server would hand them over (line ends made CR LF), and a few hundred tricky generated messages
(tricky_mail.py), some of them with LF-only line ends, which are read as they stand. With FILE
arguments only those files are compared.

Both sides are reduced the same way before they are compared: characters that windows-1251 lacks
become "?", every run of white space (line ends included) becomes one blank, and blanks at both ends
go. Addresses are compared as display name and address; the date as a Unix instant; attachment names
as a list; the body when both sides take the message's body from a text/plain part (for a message
whose text is HTML only, both sides must agree that it is HTML; the HTML-to-text reduction itself is
not compared, since two converters differ in layout choices that are not decoding faults).

Exit status: 0 when every disagreement is covered by one of the deliberate rules below, 1 otherwise,
77 (skipped) when the corpus package is missing and CI is not "true".
"""
import argparse
import datetime
import email
import email.header
import email.policy
import email.utils
import glob
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tricky_mail  # noqa: E402

PYTHON_CORPUS = "/usr/lib/python3.11/test/test_email/data"
CORPUS_PACKAGE = "libpython3.11-testsuite"
FIELDS = ["from", "to", "subject", "date", "attachments", "body"]

# ---- reduction ------------------------------------------------------------------------------


def win1251(text):
    """The text as windows-1251 can show it: other characters become "?"."""
    return text.encode("cp1251", errors="replace").decode("cp1251")


def reduce_text(text):
    if text is None:
        return None
    return re.sub(r"\s+", " ", win1251(text)).strip()


def reduce_addresses(text):
    """A list of "name <address>" from an address header text."""
    pairs = email.utils.getaddresses([text]) if text else []
    out = []
    for name, addr in pairs:
        if not name and not addr:
            continue
        out.append("%s <%s>" % (reduce_text(name), reduce_text(addr).lower().strip("<>")))
    return out


# ---- Python's side --------------------------------------------------------------------------

UNDECODABLE = "\ufffd"


def raw_header_text(msg, name):
    """The header's text; raw 8-bit bytes are read as UTF-8 when they are valid UTF-8, else in the
    charset the message declares, else they stay undecodable (U+FFFD)."""
    for key, value in msg.raw_items():
        if key.lower() != name:
            continue
        if not email.utils._has_surrogates(value):
            return None  # plain ASCII: the header object does the work
        raw = value.encode("ascii", "surrogateescape")
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            pass
        charset = msg.get_content_charset()
        if charset:
            try:
                return raw.decode(charset)
            except (LookupError, UnicodeDecodeError):
                pass
        return raw.decode("ascii", errors="replace")
    return None


def header_value(msg, name):
    raw = raw_header_text(msg, name)
    if raw is not None:
        raw = re.sub(r"\r?\n[ \t]", " ", raw).replace("\r", "").replace("\n", "")
        return str(email.policy.default.header_factory(name, raw))
    value = msg[name]
    return "" if value is None else str(value)


def address_value(msg, name):
    """Addresses as "name <address>". The display names are decoded with the email package's
    decode_header, which joins adjacent encoded words as RFC 2047 asks (the header objects of
    email.policy.default leave a blank between encoded words inside a display name)."""
    raw = raw_header_text(msg, name)
    if raw is None:
        raw = next((v for k, v in msg.raw_items() if k.lower() == name), None)
        if raw is None:
            return []
    raw = re.sub(r"\r?\n[ \t]", " ", raw)
    try:
        text = str(email.header.make_header(email.header.decode_header(raw)))
    except Exception:
        text = header_value(msg, name)
    return reduce_addresses(text)


def date_value(msg):
    try:
        header = msg["Date"]
        if header is None or header.datetime is None:
            return None
        dt = header.datetime
    except Exception:
        return None
    if dt.tzinfo is None:  # "-0000" and unknown zones: UTC, the zone of no information
        dt = dt.replace(tzinfo=datetime.timezone.utc)
    return int(dt.timestamp())


def decode_name(name):
    """A file name as mail programs mean it: RFC 2047 words inside a quoted parameter (written by
    many programs, though RFC 2047 forbids them there) are decoded too."""
    if name is None:
        return None
    if "=?" in name:
        try:
            name = str(email.header.make_header(email.header.decode_header(name)))
        except Exception:
            pass
    return name


def walk_flat(part):
    """Parts in document order, not descending into embedded messages (the program does not cut them)."""
    yield part
    if part.is_multipart() and part.get_content_maintype() == "multipart":
        for sub in part.get_payload():
            yield from walk_flat(sub)


def attachment_names(msg, files_only=False):
    """get_filename() of every part; with files_only, only of the parts that are files to save: a
    file name in Content-Disposition, or a name in Content-Type of a part marked as an attachment,
    of type application/octet-stream or a picture."""
    names = []
    for part in walk_flat(msg):
        if files_only and part.get_param("filename", None, "content-disposition") is None \
                and part.get_content_disposition() != "attachment" \
                and part.get_content_type() != "application/octet-stream" \
                and part.get_content_maintype() != "image":
            continue
        try:
            name = part.get_filename()
        except Exception:
            name = None
        if name:
            names.append(reduce_text(decode_name(name)))
    return names


def body_value(msg):
    """(kind, text): the first text/plain part that is not an attachment, else "html" when the body
    is HTML, else "none"."""
    try:
        plain = msg.get_body(preferencelist=("plain",))
    except Exception:
        plain = None
    if plain is not None:
        try:
            return "plain", plain.get_content()
        except Exception:
            payload = plain.get_payload(decode=True) or b""
            return "plain", payload.decode("ascii", errors="replace")
    try:
        html = msg.get_body(preferencelist=("html",))
    except Exception:
        html = None
    return ("html" if html is not None else "none"), ""


def python_view(path):
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    kind, body = body_value(msg)
    return {
        "from": address_value(msg, "from"),
        "to": address_value(msg, "to"),
        "subject": header_value(msg, "subject"),
        "date": date_value(msg),
        "attachments": attachment_names(msg),
        "files": attachment_names(msg, files_only=True),
        "body_kind": kind,
        "body": body,
    }


# ---- the program's side ---------------------------------------------------------------------


def program_views(dump, files):
    views = {}
    for i in range(0, len(files), 200):
        chunk = files[i:i + 200]
        out = subprocess.run([dump] + chunk, check=True, stdout=subprocess.PIPE).stdout
        for line in out.decode("utf-8").splitlines():
            v = json.loads(line)
            views[v["file"]] = v
    return views


# ---- deliberate rules -----------------------------------------------------------------------
# Each rule: (name, field, reason, test(ours, python, ours_view, python_view) -> bool). A
# disagreement that a rule covers is listed but does not fail the test. Mirrored in the README.

IMAGE_NAME = re.compile(r"^image\.[a-z0-9.+-]+$")


def rule_unnamed_picture(ours, py, ov, pv):
    return [n for n in ours if not IMAGE_NAME.match(n)] == py


def rule_python_undecodable(ours, py, ov, pv):
    return isinstance(py, str) and UNDECODABLE in py or \
        isinstance(py, list) and any(UNDECODABLE in x for x in py)


def header_block_broken(ov, pv):
    """The message breaks RFC 5322's frame: its first line is no header field, or no blank line
    ends the header."""
    with open(ov["file"], "rb") as f:
        data = f.read()
    first = data.split(b"\n", 1)[0]
    if first.startswith(b"From ") and b":" not in first.split(b" ", 1)[0]:  # an mbox "From " line
        data = data.split(b"\n", 1)[1] if b"\n" in data else b""
        first = data.split(b"\n", 1)[0]
    if not re.match(rb"^[!-9;-~]+:", first):
        return True
    return b"\r\n\r\n" not in data and b"\n\n" not in data


def rule_broken_frame(ours, py, ov, pv):
    return header_block_broken(ov, pv)


def rule_inline_name(ours, py, ov, pv):
    return [n for n in ours if not IMAGE_NAME.match(n)] == pv["files"]


RULES = [
    ("name of an inline part", "attachments",
     "a name in Content-Type names a file to save only for a part marked as an attachment, of type "
     "application/octet-stream or a picture; Python's get_filename() also reports the name of an "
     "inline text part or of a message/external-body reference",
     rule_inline_name),
    ("broken header frame", "body",
     "the message has no header fields before its text or no blank line after them; the program "
     "takes the lines up to the first blank line (or all of them) as the header, Python takes the "
     "first line that is not a field as the start of the body; neither is right for such a text",
     rule_broken_frame),
    ("unnamed picture", "attachments",
     "an unnamed image part is listed under a name made from its content type (image/gif gives "
     "\"image.gif\"), so that the user can save it; Python reports no name",
     rule_unnamed_picture),
    ("undecodable bytes", "*",
     "Python could not decode the bytes in the charset the message declares (or none is declared) "
     "and shows U+FFFD; the program shows its best reading; there is no right answer to compare",
     rule_python_undecodable),
]


def covered(field, ours, py, ov, pv):
    for name, f, _reason, test in RULES:
        if f in (field, "*") and test(ours, py, ov, pv):
            return name
    return None


# ---- comparison -----------------------------------------------------------------------------


def compare(ov, pv):
    """Yields (field, ours, python) for each field compared; ours/python reduced."""
    yield "from", reduce_addresses(ov["from"]), pv["from"], pv["from"]
    yield "to", reduce_addresses(ov["to"]), pv["to"], pv["to"]
    yield "subject", reduce_text(ov["subject"]), reduce_text(pv["subject"]), pv["subject"]
    yield "date", ov["date"], pv["date"], pv["date"]
    yield "attachments", [reduce_text(n) for n in ov["attachments"]], pv["attachments"], pv["attachments"]
    # an empty plain body and no body are the same thing to a reader
    for v in (ov, pv):
        if v["body_kind"] == "plain" and not reduce_text(v["body"]):
            v["body_kind"] = "none"
    if pv["body_kind"] == "plain" and ov["body_kind"] == "plain":
        yield "body", reduce_text(ov["body"]), reduce_text(pv["body"]), pv["body"]
    else:
        yield "body", ov["body_kind"], pv["body_kind"], pv["body_kind"]


def build_corpus(work, count):
    corpus = os.path.join(work, "corpus")
    shutil.rmtree(corpus, ignore_errors=True)
    os.makedirs(corpus)
    files = []
    for src in sorted(glob.glob(os.path.join(PYTHON_CORPUS, "msg_*.txt"))):
        with open(src, "rb") as f:
            data = f.read()
        # as a POP3 server delivers it: CR LF line ends
        data = re.sub(rb"\r?\n", b"\r\n", data)
        dst = os.path.join(corpus, "python_" + os.path.basename(src))
        with open(dst, "wb") as f:
            f.write(data)
        files.append(dst)
    files += tricky_mail.write_corpus(os.path.join(corpus, "tricky"), count)
    return files


def short(value, limit=160):
    s = json.dumps(value, ensure_ascii=False)
    return s if len(s) <= limit else s[:limit] + "..."


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()

    if not args.files and not glob.glob(os.path.join(PYTHON_CORPUS, "msg_*.txt")):
        msg = "differential: the corpus package %s is not installed (%s)" % (CORPUS_PACKAGE, PYTHON_CORPUS)
        if os.environ.get("CI") == "true":
            print(msg + "; CI needs it", file=sys.stderr)
            return 1
        print(msg + "; skipped")
        return 77

    files = args.files or build_corpus(args.work, args.count)
    ours = program_views(args.dump, files)
    agree = {f: 0 for f in FIELDS}
    compared = {f: 0 for f in FIELDS}
    by_rule = {}
    faults = []
    for path in files:
        try:
            pv = python_view(path)
        except Exception as e:  # Python's parser never fails on bytes, but keep going if it does
            print("python could not read %s: %s" % (path, e))
            continue
        ov = ours[os.path.abspath(path)] if os.path.abspath(path) in ours else ours[path]
        if "error" in ov:
            faults.append((path, "body", "error: " + ov["error"], ""))
        for field, o, p, p_raw in compare(ov, pv):
            compared[field] += 1
            if o == p:
                agree[field] += 1
                continue
            rule = covered(field, o, p_raw, ov, pv)
            if rule:
                by_rule.setdefault(rule, []).append((path, field, o, p))
            else:
                faults.append((path, field, o, p))

    print("Agreement per field (%d messages):" % len(files))
    for f in FIELDS:
        print("  %-12s %4d / %4d" % (f, agree[f], compared[f]))
    for rule, cases in sorted(by_rule.items()):
        print("\nDeliberate rule \"%s\": %d case(s)" % (rule, len(cases)))
        for path, field, o, p in cases[:5]:
            print("  %s [%s]\n    ours:   %s\n    python: %s" % (os.path.basename(path), field, short(o), short(p)))
    if faults:
        print("\nDisagreements (%d):" % len(faults))
        for path, field, o, p in faults:
            print("  %s [%s]\n    ours:   %s\n    python: %s" % (path, field, short(o), short(p)))
        return 1
    print("\nNo disagreement outside the deliberate rules.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
