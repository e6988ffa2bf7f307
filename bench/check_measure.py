#!/usr/bin/env python3
"""Runs one command and measures it, for bench/check-bench: wall time from the start of the child
to its end (process start-up included), the child's peak resident set (the kernel's ru_maxrss of
that one child, from wait4, in KiB) and the processor time it used (user and system, seconds).

  check_measure.py --out FILE [--env KEY=VALUE]... -- COMMAND [ARG...]

The child's standard output goes to FILE, its standard error is passed through. Prints one line:

  MEASURE seconds=S maxrss_kb=K user=U sys=Y status=N

where N is the exit status (128 + the signal for a child killed by one). Exits 0 when it could run
the command, whatever the command's status.
"""

import argparse
import os
import sys
import time


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    if not command:
        ap.error("no command")
    env = dict(os.environ)
    for item in args.env:
        key, _, value = item.partition("=")
        env[key] = value

    out = os.open(args.out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    actions = [(os.POSIX_SPAWN_DUP2, out, 1), (os.POSIX_SPAWN_CLOSE, out)]
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, env, file_actions=actions)
    _pid, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    os.close(out)
    code = os.waitstatus_to_exitcode(status)
    if code < 0:
        code = 128 - code
    print("MEASURE seconds=%.6f maxrss_kb=%d user=%.3f sys=%.3f status=%d"
          % (seconds, usage.ru_maxrss, usage.ru_utime, usage.ru_stime, code))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
