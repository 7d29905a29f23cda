"""A server that accepts connections and never says a word: the peer that
holds a client which waits for a greeting.

Usage: silent_server.py --port N [--host 127.0.0.1]
Prints "listening" once it accepts connections; keeps every connection open
until it is ended.
"""

import argparse
import socket


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    listener = socket.create_server((args.host, args.port))
    print("listening", flush=True)
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)


if __name__ == "__main__":
    main()
