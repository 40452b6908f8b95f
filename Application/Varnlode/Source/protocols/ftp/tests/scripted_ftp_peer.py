#!/usr/bin/env python3
"""A scripted FTP server for the command layer's tests.

    scripted_ftp_peer.py PORT SCRIPT.json LOG

Listens on 127.0.0.1:PORT (PORT "@FILE": on a port the system chooses, which
it writes into FILE once it listens, so that no other program can take the
port in between) and plays the script to each connection from its
start; a connection that closes before the script ends (the test's readiness
probe, or a client that gave up) simply ends, and the next one starts over.
Every line the client sends is appended to LOG as it comes, so the test sees
exactly which commands went out. Text is Latin 1 both ways, so a script can
send any byte.

The script is a list of steps:
  ["send", TEXT]              send the text as it stands (line ends included)
  ["flood", TEXT, COUNT]      send COUNT copies of TEXT at once
  ["drip", TEXT, SECONDS, COUNT]  send TEXT COUNT times, SECONDS apart
  ["expect", PREFIX]          read a command; a command not starting with
                              PREFIX is answered "500 unexpected" and the
                              step is tried again with the next command
  ["pasv", "h1,h2,h3,h4"]     read PASV, listen on 127.0.0.1, answer 227
                              naming the given address and our real port
  ["epsv", PORT_OR_NULL]      read EPSV, listen, answer 229 with our port
                              (or with PORT as given, listening anyway)
  ["active"]                  read PORT or EPRT, keep its address, answer 200
  ["data", TEXT, SECONDS]     open the data connection (accept in passive
                              mode, connect in active mode), wait, send TEXT
                              and keep the connection for a following
                              ["end-data"]
  ["end-data"]                close the data connection (under TLS after both
                              close notifies)
  ["cut-data"]                close the data connection without a TLS close
                              notify
  ["tls", CERT, KEY]          switch the command connection to TLS (after the
                              script answered AUTH), as server with the
                              PEM certificate and key files
  ["tls-data"]                data connections from now on use TLS too
  ["sleep", SECONDS]
  ["close"]                   close the command connection
  ["serve", TREE]             from here on answer every command as a small
                              server of TREE would (see serve below)
After the script every further command is logged and answered
"502 not scripted".
"""
import json
import os
import socket
import ssl
import sys
import time


class Closed(Exception):
    pass


class Session:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.pending = b""
        self.listener = None
        self.target = None
        self.data = None
        self.tls = None
        self.tls_data = False

    def send(self, text):
        self.conn.sendall(text.encode("latin-1"))

    def command(self):
        while b"\n" not in self.pending:
            chunk = self.conn.recv(4096)
            if not chunk:
                raise Closed()
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        text = line.rstrip(b"\r").decode("latin-1")
        with open(self.log, "a", encoding="latin-1") as log:
            log.write(text + "\n")
        return text

    def expect(self, prefix):
        while True:
            text = self.command()
            if text.upper().startswith(prefix.upper()):
                return text
            self.send("500 unexpected\r\n")

    def listen(self):
        if self.listener is not None:
            self.listener.close()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(20)
        self.target = None
        return self.listener.getsockname()[1]

    def open_data(self):
        if self.target is not None:
            self.data = socket.create_connection(self.target, timeout=20)
        else:
            self.data, _ = self.listener.accept()
        if self.tls_data:
            self.data.settimeout(20)
            self.data = self.tls.wrap_socket(self.data, server_side=True)

    def step(self, step):
        kind = step[0]
        if kind == "send":
            self.send(step[1])
        elif kind == "flood":
            self.send(step[1] * step[2])
        elif kind == "drip":
            for _ in range(step[3]):
                self.send(step[1])
                time.sleep(step[2])
        elif kind == "expect":
            self.expect(step[1])
        elif kind == "pasv":
            self.expect("PASV")
            port = self.listen()
            self.send("227 Entering Passive Mode (%s,%d,%d)\r\n" % (step[1], port >> 8, port & 255))
        elif kind == "epsv":
            self.expect("EPSV")
            port = self.listen()
            self.send("229 Entering Extended Passive Mode (|||%d|)\r\n" % (step[1] or port))
        elif kind == "active":
            text = self.expect("")
            if text.upper().startswith("EPRT"):
                fields = text[5:].split(text[5])
                self.target = (fields[2], int(fields[3]))
            else:
                n = [int(x) for x in text[5:].split(",")]
                self.target = ("%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5])
            self.send("200 Active mode accepted\r\n")
        elif kind == "data":
            self.open_data()
            time.sleep(step[2])
            self.data.sendall(step[1].encode("latin-1"))
        elif kind == "end-data":
            if isinstance(self.data, ssl.SSLSocket):
                try:
                    self.data = self.data.unwrap()
                except (OSError, ssl.SSLError):
                    pass
            self.data.close()
            self.data = None
        elif kind == "cut-data":
            # The descriptor is closed under the TLS layer: no close notify.
            os.close(self.data.detach())
            self.data = None
        elif kind == "tls":
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(step[1], step[2])
            self.conn = self.tls.wrap_socket(self.conn, server_side=True)
        elif kind == "tls-data":
            self.tls_data = True
        elif kind == "sleep":
            time.sleep(step[1])
        elif kind == "close":
            raise Closed()
        elif kind == "serve":
            self.serve(step[1])

    # TREE maps absolute paths to {"list": TEXT} (a folder; "cut": true
    # sends the text and then fails the transfer with 426; "done": REPLY
    # ends it with that reply in place of "226 Done"; "recursive": TEXT is
    # the answer to a LIST with the option R; "below": true
    # answers for every path below it too, a folder that holds itself) or
    # {"data": TEXT} (a file). Logins succeed, paths are taken relative to the working
    # folder, LIST ignores its other options, and anything that would change the
    # tree (STOR, DELE, RMD, MKD, RNFR...) is refused with 550, so the log
    # shows every attempt and nothing is ever changed.
    def serve(self, tree):
        cwd = "/"

        def resolve(arg):
            path = arg if arg.startswith("/") else cwd.rstrip("/") + "/" + arg
            return path.rstrip("/") or "/"

        def lookup(path):
            if path in tree:
                return tree[path]
            parent = path
            while "/" in parent.strip("/"):
                parent = parent.rsplit("/", 1)[0]
                if tree.get(parent, {}).get("below"):
                    return tree[parent]
            return None

        while True:
            text = self.command()
            verb, _, arg = text.partition(" ")
            verb = verb.upper()
            options = ""
            if verb in ("LIST", "NLST"):
                while arg.startswith("-"):
                    option, _, arg = arg.partition(" ")
                    options += option
            entry = lookup(resolve(arg)) if arg else lookup(cwd)
            if verb in ("USER", "PASS"):
                self.send("230 Logged in\r\n")
            elif verb in ("TYPE", "MODE", "STRU", "OPTS", "NOOP"):
                self.send("200 OK\r\n")
            elif verb == "SYST":
                self.send("215 UNIX Type: L8\r\n")
            elif verb == "PWD":
                self.send('257 "%s" is the current directory\r\n' % cwd)
            elif verb == "CWD":
                if entry is not None and "list" in entry:
                    cwd = resolve(arg)
                    self.send("250 OK\r\n")
                else:
                    self.send("550 No such folder\r\n")
            elif verb == "CDUP":
                cwd = cwd.rsplit("/", 1)[0] or "/"
                self.send("250 OK\r\n")
            elif verb == "EPSV":
                self.send("229 Entering Extended Passive Mode (|||%d|)\r\n" % self.listen())
            elif verb == "PASV":
                port = self.listen()
                self.send("227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255))
            elif verb == "SIZE" and entry is not None and "data" in entry:
                self.send("213 %d\r\n" % len(entry["data"].encode("latin-1")))
            elif verb in ("LIST", "NLST", "RETR") and entry is not None and \
                    ("data" in entry if verb == "RETR" else "list" in entry):
                self.send("150 Here it comes\r\n")
                self.open_data()
                text = entry.get("data", entry.get("list", ""))
                if verb == "LIST" and "R" in options and "recursive" in entry:
                    text = entry["recursive"]
                self.data.sendall(text.encode("latin-1"))
                self.data.close()
                self.data = None
                if entry.get("cut"):
                    self.send("426 Connection closed; transfer aborted\r\n")
                else:
                    self.send(entry.get("done", "226 Done\r\n"))
            elif verb == "QUIT":
                self.send("221 Bye\r\n")
                raise Closed()
            else:
                self.send("550 Not here\r\n")

    def run(self, script):
        for step in script:
            self.step(step)
        while True:
            self.command()
            self.send("502 not scripted\r\n")

    def close(self):
        for s in (self.data, self.listener, self.conn):
            if s is not None:
                s.close()


def main():
    where, script_path, log = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0 if where.startswith("@") else int(where)))
    server.listen(4)
    if where.startswith("@"):
        with open(where[1:] + ".new", "w") as f:
            f.write(str(server.getsockname()[1]))
        os.rename(where[1:] + ".new", where[1:])
    while True:
        conn, _ = server.accept()
        session = Session(conn, log)
        try:
            session.run(script)
        except (Closed, OSError):
            pass
        finally:
            session.close()


if __name__ == "__main__":
    main()
