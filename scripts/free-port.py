#!/usr/bin/env python3
"""Prints a TCP port on 127.0.0.1 that nothing listens on: PREFERRED if it is free, else one
from LOW..HIGH. Usage: free-port.py LOW HIGH [PREFERRED]"""
import random
import socket
import sys


def is_free(port):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def main():
    low, high = int(sys.argv[1]), int(sys.argv[2])
    candidates = random.sample(range(low, high + 1), high - low + 1)
    if len(sys.argv) > 3:
        candidates.insert(0, int(sys.argv[3]))
    for port in candidates:
        if is_free(port):
            print(port)
            return 0
    print(f"free-port: no free port in {low}..{high}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
