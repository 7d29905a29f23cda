#!/usr/bin/python3
"""Counts the FTP commands a server receives: a relay in front of the
server's control port, for bench/ftp_mirror.py (runs inside its sandbox).

Listens on 127.0.0.1:LISTEN and forwards each connection byte for byte to
127.0.0.1:SERVER. Data connections do not pass here: the server's passive
replies name its own port. Every line the client sends on the control
connection is one command; its verb is counted, and when the connection
ends one JSON line {"VERB": count, ...} is appended to RECORD.

Usage: ftp_count_relay.py LISTEN SERVER RECORD
Prints "listening" once it accepts connections.
"""

import collections
import json
import socket
import sys
import threading

CHUNK = 65536
lock = threading.Lock()


def pump_server(server, client):
    try:
        while data := server.recv(CHUNK):
            client.sendall(data)
    except OSError:
        pass
    try:
        client.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve(client, server_port, record):
    server = socket.create_connection(("127.0.0.1", server_port))
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    back = threading.Thread(target=pump_server, args=(server, client), daemon=True)
    back.start()
    verbs = collections.Counter()
    pending = b""
    try:
        while data := client.recv(CHUNK):
            server.sendall(data)
            pending += data
            *lines, pending = pending.split(b"\n")
            for line in lines:
                verb = line.strip().split(b" ", 1)[0].upper().decode(errors="replace")
                verbs[verb or "(empty)"] += 1
    except OSError:
        pass
    try:
        server.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    back.join(timeout=30)
    client.close()
    server.close()
    with lock, open(record, "a") as out:
        out.write(json.dumps(verbs) + "\n")


def main():
    listen_port, server_port, record = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(16)
    print("listening", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, server_port, record), daemon=True).start()


if __name__ == "__main__":
    main()
