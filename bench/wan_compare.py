#!/usr/bin/env python3
"""What a folder of saved messages holds, in a form that tells whether two clients saved the same
messages, for bench/wan-bench.

  wan_compare.py FOLDER [FOLDER...]

Reads every regular file directly in the folders (a maildir's new/ and cur/ are given as two
folders; names beginning with "." are skipped), takes each with its line ends as LF (mpop writes
LF, the program and poplib CR LF) and prints one line:

  files=N bytes=B digest=D

where B is the sum of the files' sizes so taken and D the SHA-256 of their sorted SHA-256 sums:
equal for two folders exactly when they hold the same messages, whatever their names and order.
"""

import hashlib
import os
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sums = []
    total = 0
    for folder in sys.argv[1:]:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name.startswith(".") or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                text = f.read().replace(b"\r\n", b"\n")
            sums.append(hashlib.sha256(text).hexdigest())
            total += len(text)
    digest = hashlib.sha256("".join(sorted(sums)).encode()).hexdigest()
    print("files=%d bytes=%d digest=%s" % (len(sums), total, digest[:16]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
