"""Runs a real FTP server program in the foreground and tells when it
accepts connections.

Usage: ftpd_runner.py --port N -- PROGRAM ARGS...
Prints "listening" once 127.0.0.1:N accepts a connection; ends the server
when it is ended itself, and ends when the server does.
"""

import argparse
import signal
import socket
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    server = subprocess.Popen(command, stdin=subprocess.DEVNULL)

    def stop(signo, frame):
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and server.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", args.port), timeout=1).close()
            print("listening", flush=True)
            break
        except OSError:
            time.sleep(0.1)
    else:
        print(f"server did not listen (status {server.poll()})", flush=True)
    sys.exit(server.wait())


if __name__ == "__main__":
    main()
