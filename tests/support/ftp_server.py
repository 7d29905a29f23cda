"""A small FTP server standing in for a real one, with the faults a real
server will not show on demand.

Usage: ftp_server.py --port N --root FOLDER --record FILE [--user U --password P]
                     [--mlsd] [--fault NAME] [--host ADDRESS]
Files live under FOLDER, which is the server's "/" (like a chrooted FTP
user). Every command received is appended to FILE, one per line (PASS
without its argument). Listens on ADDRESS (127.0.0.1 by default; "::1" for IPv6, where only EPSV
opens data connections). Prints "listening" once it accepts connections.

Faults:
  split-greeting  the greeting (a multi-line one) is sent in pieces, a pause
                  between them
  multiline       every reply is a multi-line reply
  bad-pasv        PASV answers 227 without a usable address
  silent-stor     an upload is read whole, then no reply comes
  drop-upload     the connection is closed in the middle of an upload
  drop-archive    the same, only in the upload of a set's archive (*.zip.part)
  refuse-login    PASS is answered 530
  pasv-elsewhere  EPSV is refused and PASV names 127.0.0.2 (the data port
                  listens on 127.0.0.1); a connection to 127.0.0.2 is
                  recorded as "DATA ELSEWHERE"
  trickle-list    LIST and MLSD data come one byte every two seconds
"""

import argparse
import os
import socket
import threading
import time


def ls_time(mtime):
    """The time column of "ls -l" in UTC: the time of day within half a
    year, else the year."""
    if abs(time.time() - mtime) < 180 * 86400:
        return time.strftime("%b %d %H:%M", time.gmtime(mtime))
    return time.strftime("%b %d  %Y", time.gmtime(mtime))


class Session:
    def __init__(self, conn, args):
        self.conn = conn
        self.args = args
        self.cwd = "/"
        self.passive = None
        self.user = None
        self.logged = False
        self.buf = b""
        self.family = conn.family

    # ---- wire --------------------------------------------------------

    def send(self, code, text, lines=()):
        if self.args.fault == "multiline" or lines:
            # A passive-mode reply names its address on its last line too:
            # clients (libcurl) read it there.
            last = text if code in (227, 229) else "End"
            body = [f"{code}-{text}"] + [f" {line}" for line in lines] + [f"{code} {last}"]
        else:
            body = [f"{code} {text}"]
        self.conn.sendall(("\r\n".join(body) + "\r\n").encode())

    def record(self, line):
        if line.upper().startswith("PASS"):
            line = "PASS"
        with open(self.args.record, "a") as f:
            f.write(line + "\n")

    def readline(self):
        while b"\n" not in self.buf:
            data = self.conn.recv(4096)
            if not data:
                return None
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "surrogateescape")

    # ---- paths -------------------------------------------------------

    def local(self, name):
        path = os.path.normpath(os.path.join(self.cwd, name))
        return os.path.join(self.args.root, path.lstrip("/")), path

    def open_data(self):
        if self.passive is None:
            self.send(425, "Use PASV first")
            return None
        listener, self.passive = self.passive, None
        listener.settimeout(10)
        try:
            data, _ = listener.accept()
        finally:
            listener.close()
        return data

    # ---- commands ----------------------------------------------------

    def run(self):
        if self.args.fault == "split-greeting":
            for piece in (b"220-Welcome to the", b" stand-in\r\n220-second line\r\n22",
                          b"0 ready\r\n"):
                self.conn.sendall(piece)
                time.sleep(0.2)
        else:
            self.send(220, "ready")
        while True:
            line = self.readline()
            if line is None:
                return
            self.record(line)
            verb, _, arg = line.partition(" ")
            handler = getattr(self, "do_" + verb.upper(), None)
            if handler is None:
                self.send(502, "not implemented")
            elif not self.logged and verb.upper() not in ("USER", "PASS", "QUIT", "FEAT"):
                self.send(530, "Please login")
            elif handler(arg) is False:
                return

    def do_USER(self, arg):
        self.user = arg
        self.send(331, "Password please")

    def do_PASS(self, arg):
        if self.args.fault == "refuse-login" or self.user != self.args.user \
                or arg != self.args.password:
            self.send(530, "Login incorrect")
        else:
            self.logged = True
            self.send(230, "Logged in")

    def do_QUIT(self, arg):
        self.send(221, "Bye")
        return False

    def do_FEAT(self, arg):
        lines = ["SIZE", "MDTM"]
        if self.args.mlsd:
            lines.append("MLST type*;size*;modify*;")
        self.send(211, "Features:", lines)

    def do_OPTS(self, arg):
        self.send(200, "OK")

    def do_TYPE(self, arg):
        self.send(200, "Type set")

    def trap_elsewhere(self, port):
        """Listens on 127.0.0.2:port, where no client should connect, and
        records who does."""
        try:
            trap = socket.create_server(("127.0.0.2", port))
        except OSError:
            return
        trap.settimeout(30)

        def watch():
            try:
                conn, _ = trap.accept()
                self.record("DATA ELSEWHERE")
                conn.close()
            except OSError:
                pass
            finally:
                trap.close()
        threading.Thread(target=watch, daemon=True).start()

    def do_PASV(self, arg):
        if self.args.fault == "pasv-elsewhere":
            listener = socket.create_server(("127.0.0.1", 0))
            self.passive = listener
            port = listener.getsockname()[1]
            self.trap_elsewhere(port)
            self.send(227, f"Entering Passive Mode (127,0,0,2,{port // 256},{port % 256})")
            return
        if self.args.fault == "bad-pasv":
            self.send(227, "Entering Passive Mode (127,0,0)")
            return
        if self.family != socket.AF_INET:
            self.send(425, "PASV needs IPv4")
            return
        listener = socket.create_server(("127.0.0.1", 0))
        self.passive = listener
        port = listener.getsockname()[1]
        self.send(227, f"Entering Passive Mode (127,0,0,1,{port // 256},{port % 256})")

    def do_EPSV(self, arg):
        if self.args.fault == "pasv-elsewhere":
            self.send(502, "not implemented")
            return
        listener = socket.create_server((self.args.host, 0), family=self.family)
        self.passive = listener
        self.send(229, f"Entering Extended Passive Mode (|||{listener.getsockname()[1]}|)")

    def do_PWD(self, arg):
        self.send(257, '"' + self.cwd.replace('"', '""') + '" is the current folder')

    def do_CWD(self, arg):
        path, virtual = self.local(arg)
        if os.path.isdir(path):
            self.cwd = virtual
            self.send(250, "OK")
        else:
            self.send(550, "No such folder")

    def do_MKD(self, arg):
        path, virtual = self.local(arg)
        try:
            os.mkdir(path)
            self.send(257, f'"{virtual}" created')
        except OSError:
            self.send(550, "Cannot create")

    def do_DELE(self, arg):
        path, _ = self.local(arg)
        try:
            os.unlink(path)
            self.send(250, "Deleted")
        except OSError:
            self.send(550, "Cannot delete")

    def do_RNFR(self, arg):
        path, _ = self.local(arg)
        if os.path.exists(path):
            self.rename_from = path
            self.send(350, "Ready for RNTO")
        else:
            self.send(550, "No such file")

    def do_RNTO(self, arg):
        path, _ = self.local(arg)
        source, self.rename_from = getattr(self, "rename_from", None), None
        try:
            os.rename(source, path)
            self.send(250, "Renamed")
        except (OSError, TypeError):
            self.send(550, "Cannot rename")

    def do_SIZE(self, arg):
        path, _ = self.local(arg)
        if os.path.isfile(path):
            self.send(213, str(os.path.getsize(path)))
        else:
            self.send(550, "No such file")

    def do_MDTM(self, arg):
        path, _ = self.local(arg)
        if os.path.isfile(path):
            self.send(213, time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(path))))
        else:
            self.send(550, "No such file")

    def _listing(self, arg, mlsd):
        path, _ = self.local(arg or ".")
        if not os.path.isdir(path):
            self.send(550, "No such folder")
            return
        data = self.open_data()
        if data is None:
            return
        self.send(150, "Here it comes")
        out = []
        for name in sorted(os.listdir(path)):
            st = os.lstat(os.path.join(path, name))
            is_dir = os.path.isdir(os.path.join(path, name))
            stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(st.st_mtime))
            if mlsd:
                kind = "dir" if is_dir else "file"
                out.append(f"type={kind};size={st.st_size};modify={stamp}; {name}")
            else:
                kind = "d" if is_dir else "-"
                out.append(f"{kind}rw-r--r--    1 1000     1000     {st.st_size:>8} "
                           f"{ls_time(st.st_mtime)} {name}")
        text = ("\r\n".join(out) + ("\r\n" if out else "")).encode()
        if self.args.fault == "trickle-list":
            try:
                for i in range(len(text)):
                    data.sendall(text[i:i + 1])
                    time.sleep(2)
            except OSError:
                data.close()
                self.send(426, "Connection closed; transfer aborted")
                return
        else:
            data.sendall(text)
        data.close()
        self.send(226, "Done")

    def do_LIST(self, arg):
        # "ls" options ("-a") come before the folder, as servers take them.
        words = arg.split(" ", 1) if arg.startswith("-") else ["", arg]
        self._listing(words[1] if len(words) > 1 else "", False)

    def do_MLSD(self, arg):
        if not self.args.mlsd:
            self.send(502, "not implemented")
            return
        self._listing(arg, True)

    def do_STOR(self, arg):
        path, _ = self.local(arg)
        data = self.open_data()
        if data is None:
            return
        self.send(150, "Send it")
        drop = self.args.fault == "drop-upload" or (self.args.fault == "drop-archive"
                                                    and arg.endswith(".zip.part"))
        received = 0
        with open(path, "wb") as f:
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                f.write(chunk)
                received += len(chunk)
                if drop and received > 100:
                    data.close()
                    return False
        data.close()
        if self.args.fault == "silent-stor" and not arg.startswith("timediffcheck"):
            time.sleep(3600)
        self.send(226, "Transfer complete")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--user", default="backup")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--mlsd", action="store_true")
    parser.add_argument("--fault", default="")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    os.makedirs(args.root, exist_ok=True)
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.create_server((args.host, args.port), family=family)
    print("listening", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=lambda c=conn: _serve(c, args), daemon=True).start()


def _serve(conn, args):
    try:
        Session(conn, args).run()
    except OSError:
        pass
    finally:
        conn.close()


if __name__ == "__main__":
    main()
