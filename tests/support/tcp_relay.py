"""TCP port of a server outside this sandbox's network; runs inside a sandbox.

MariaDB (--socket):

The server runs on the host and is reachable only through its Unix socket
(the host's /run is visible in the sandbox), but the programs under test
connect with a port (-h localhost --port=3306), which makes the client use
TCP, and the sandbox has a network namespace of its own.  This relay listens
on the sandbox's loopback and forwards every connection, byte for byte, to
the socket.

It listens dual-stack on "::" so that 127.0.0.1, ::1 and localhost all work.
After binding it gives up root (default: nobody): the server authenticates
a Unix socket peer by its account (unix_socket), and a relay running as root
would let any TCP client log in as root without a password, which a real TCP
connection never does.

Another sandbox's loopback (--connect with --netns-fd): a server that runs
in a sandbox of its own for the whole test session (the object store) listens
on the loopback of that sandbox's network namespace, which no other sandbox
can reach.  The harness opens that namespace on the host and hands the
descriptor down; the relay listens in its own namespace first, then enters
the other one (this thread only, and the threads it starts), so that every
connection it makes from then on leads to the other sandbox's loopback.

A connection over which the client sends the text of --cut-at is cut both
ways before that text is passed on (a network that fails in the middle of
one request, e.g. the second part of an upload, while others go through).

Every accepted connection is reported on stderr as "connect <peer address>"
(IPv4 clients appear as ::ffff:a.b.c.d).

Usage: tcp_relay.py --socket /run/mysqld/mysqld.sock [--port 3306]
                    [--host ::] [--user nobody]
       tcp_relay.py --connect 127.0.0.1:7480 --netns-fd N --port 7480 ...
Prints "listening" once it accepts connections.
"""

import argparse
import ctypes
import ctypes.util
import os
import pwd
import socket
import sys
import threading
import time

CHUNK = 65536
CLONE_NEWNET = 0x40000000


def log(text):
    print(text, file=sys.stderr, flush=True)


def cut(both):
    for s in both:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def pump(src, dst, both, cut_at=b""):
    """Copies src to dst until src ends; then ends dst's sending side so the
    other end sees EOF.  On an error both connections are cut, which also
    wakes the pump of the other direction.  With cut_at, both are cut
    before the data that holds it is passed on."""
    seen = b""
    try:
        while True:
            data = src.recv(CHUNK)
            if not data:
                break
            if cut_at:
                seen = seen[-len(cut_at):] + data
                if cut_at in seen:
                    log(f"cut at {cut_at.decode(errors='replace')}")
                    cut(both)
                    return
            dst.sendall(data)
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        cut(both)


def relay(client, upstream, address, cut_at=b""):
    """Forwards client to address through upstream, a new socket of the
    right family (made in the namespace where address is reached)."""
    with client:
        try:
            upstream.connect(address)
        except OSError as exc:
            log(f"cannot reach {address}: {exc}")
            upstream.close()
            return
        with upstream:
            both = (client, upstream)
            back = threading.Thread(target=pump, args=(upstream, client, both), daemon=True)
            back.start()
            pump(client, upstream, both, cut_at)
            back.join()


def enter_network(fd):
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"setns: {os.strerror(err)}")
    os.close(fd)


def drop_privileges(user):
    entry = pwd.getpwnam(user)
    os.setgroups([])
    os.setgid(entry.pw_gid)
    os.setuid(entry.pw_uid)


def main():
    parser = argparse.ArgumentParser()
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--socket", help="Unix socket to forward to")
    target.add_argument("--connect", metavar="HOST:PORT", help="TCP address to forward to")
    parser.add_argument("--netns-fd", type=int,
                        help="descriptor of the network namespace --connect is reached in")
    parser.add_argument("--port", type=int, default=3306)
    parser.add_argument("--host", default="::")
    parser.add_argument("--user", default="nobody")
    parser.add_argument("--cut-at", default="",
                        help="cut a connection whose client sends this text (never passed on)")
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    sock.bind((args.host, args.port))
    sock.listen(64)
    if args.socket:
        family, address = socket.AF_UNIX, args.socket
    else:
        host, port = args.connect.rsplit(":", 1)
        family, address = socket.AF_INET, (host, int(port))
    if args.netns_fd is not None:
        enter_network(args.netns_fd)
    if os.getuid() == 0 and args.user:
        drop_privileges(args.user)
    print("listening", flush=True)
    while True:
        try:
            conn, peer = sock.accept()
        except OSError as exc:  # e.g. out of file descriptors: keep serving
            log(f"accept: {exc}")
            time.sleep(0.1)
            continue
        log(f"connect {peer[0]}")
        try:
            upstream = socket.socket(family, socket.SOCK_STREAM)
        except OSError as exc:
            log(f"socket: {exc}")
            conn.close()
            continue
        threading.Thread(target=relay, args=(conn, upstream, address, args.cut_at.encode()),
                         daemon=True).start()


if __name__ == "__main__":
    main()
