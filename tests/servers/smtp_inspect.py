#!/usr/bin/python3
"""Reads one received message (an .eml file) with Python's email package and prints what a
test wants to check, one item a line, in UTF-8:

  subject <decoded Subject>
  from <decoded From>
  to <decoded To>
  content-type <type/subtype of the message>
  header <name> <decoded value>                 every header field, in order
  part <i> <type/subtype> charset=<charset> encoding=<transfer encoding>
       disposition=<inline|attachment|> size=<decoded bytes> sha256=<hex> filename=<name>
  data <i> <the decoded payload, base64>
  text <i> <the payload as text, decoded by its charset, as a JSON string>
  defect <i> <name of a defect the parser found>
  parts <count of leaf parts>

(a "part" line is one line; the file name, possibly empty and possibly with spaces, takes the
rest of it). Parts are the leaf parts in the order of the message, numbered from 1; a message
that is not multipart is its own part 1. "text" lines are printed for text/* parts only; their
line ends are kept (normally "\\r\\n"). Defects of the message itself have index 0. Header
values are unfolded and decoded (RFC 2047, and RFC 2231 for file names); a line break left
in one is printed as a space. Header lines missing from the message print empty values.

A message that cannot be read prints a single "error <reason>" line and the exit status is 1.

Usage: smtp_inspect.py FILE.eml
"""

import base64
import email
import email.header
import email.policy
import hashlib
import json
import sys


def one_line(text):
    return text.replace("\r\n", " ").replace("\r", " ").replace("\n", " ")


def decode_raw(raw):
    """A raw header value decoded by hand (encoded words only); as it is when even that fails."""
    try:
        return one_line(str(email.header.make_header(email.header.decode_header(str(raw)))))
    except Exception:
        return one_line(str(raw))


def decoded_header(message, name):
    """The first such header's decoded value ("" when missing); the raw value, decoded by hand,
    when the parser cannot make sense of it."""
    try:
        value = message.get(name)
        return "" if value is None else one_line(str(value))
    except Exception:
        for field, raw in message.raw_items():
            if field.lower() == name.lower():
                return decode_raw(raw)
        return ""


def filename_of(part):
    name = part.get_filename()
    if name is None:
        return ""
    name = str(name)
    if "=?" in name:     # an encoded word in a quoted parameter: common, if not standard
        try:
            name = str(email.header.make_header(email.header.decode_header(name)))
        except Exception:
            pass
    return one_line(name)


def text_of(part, payload):
    charset = part.get_content_charset() or "us-ascii"
    try:
        return payload.decode(charset, errors="replace")
    except LookupError:
        return payload.decode("utf-8", errors="replace")


def inspect(data):
    if not data.strip():
        raise ValueError("empty message")
    message = email.message_from_bytes(data, policy=email.policy.default)
    if not message.keys():
        raise ValueError("no header fields")
    out = [
        "subject " + decoded_header(message, "Subject"),
        "from " + decoded_header(message, "From"),
        "to " + decoded_header(message, "To"),
        "content-type " + message.get_content_type(),
    ]
    # Every field, in order; a name may come more than once.
    seen = {}
    for name, raw in message.raw_items():
        index = seen.get(name.lower(), 0)
        seen[name.lower()] = index + 1
        try:
            value = one_line(str(message.get_all(name, [])[index]))
        except Exception:
            value = decode_raw(raw)
        out.append("header %s %s" % (name, value))

    count = 0
    for part in message.walk():
        if part.is_multipart():
            continue
        count += 1
        payload = part.get_payload(decode=True)
        if payload is None:
            payload = b""
        content_type = part.get_content_type()
        out.append("part %d %s charset=%s encoding=%s disposition=%s size=%d sha256=%s filename=%s"
                   % (count, content_type, part.get_content_charset() or "",
                      (part.get("Content-Transfer-Encoding") or "").strip().lower(),
                      part.get_content_disposition() or "", len(payload),
                      hashlib.sha256(payload).hexdigest(), filename_of(part)))
        out.append("data %d %s" % (count, base64.b64encode(payload).decode("ascii")))
        if part.get_content_maintype() == "text":
            out.append("text %d %s" % (count, json.dumps(text_of(part, payload),
                                                          ensure_ascii=False)))
        if part is not message:
            for defect in part.defects:
                out.append("defect %d %s" % (count, type(defect).__name__))
    # After the payloads were decoded, which may add some (bad base64...).
    for defect in message.defects:
        out.append("defect 0 " + type(defect).__name__)
    out.append("parts %d" % count)
    return out


def main():
    if len(sys.argv) != 2:
        print("error usage: smtp_inspect.py FILE.eml")
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            data = f.read()
        lines = inspect(data)
        text = "".join(line + "\n" for line in lines)
        # Lone surrogates (undecodable bytes in a header) become U+FFFD.
        sys.stdout.buffer.write(text.encode("utf-8", errors="replace"))
    except Exception as e:
        line = "error " + one_line("%s: %s" % (type(e).__name__, e))
        sys.stdout.buffer.write(line.encode("utf-8", errors="replace") + b"\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
