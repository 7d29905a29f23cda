"""A server that accepts connections and never says a word: the peer that
holds a client which waits for a greeting.  With --drip it says one byte of
an answer every few seconds instead: the peer that is there but never done.

Usage: silent_server.py --port N [--host 127.0.0.1] [--drip TEXT]
Prints "listening" once it accepts connections; keeps every connection open
until it is ended.  Every accepted connection is reported on stderr as
"connect <peer address>".
"""

import argparse
import socket
import sys
import threading
import time

DRIP_SECONDS = 2


def drip(conn, text):
    try:
        for byte in text:
            conn.sendall(bytes([byte]))
            time.sleep(DRIP_SECONDS)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--drip", default="", help="the answer said a byte at a time")
    args = parser.parse_args()
    listener = socket.create_server((args.host, args.port))
    print("listening", flush=True)
    held = []
    while True:
        conn, peer = listener.accept()
        print(f"connect {peer[0]}", file=sys.stderr, flush=True)
        held.append(conn)
        if args.drip:
            threading.Thread(target=drip, args=(conn, args.drip.encode()), daemon=True).start()


if __name__ == "__main__":
    main()
