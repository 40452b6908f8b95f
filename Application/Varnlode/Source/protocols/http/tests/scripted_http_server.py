#!/usr/bin/env python3
"""A small web server for the HTTP sessions' tests: the Cloud Files sign-in
and the replies well-behaved servers do not send.

    scripted_http_server.py PORTFILE LOG [CERT KEY]

Listens on 127.0.0.1 on a port the system chooses and writes it into
PORTFILE once it listens; with CERT and KEY (PEM files) it speaks TLS. Each
request is appended to LOG as one line: the connection's number, the method,
the path and the values of the Authorization, X-Auth-User and Range headers,
tab-separated, so that a test sees what went out and on which connection.

Paths:
  /v1.0                 Cloud Files v1.0 sign-in: X-Auth-User "cfuser" with
                        X-Auth-Key "cfkey" gets 204 and the storage URL,
                        "swift" with "swiftkey" 200 as Swift answers; anyone
                        else 401
  /loop                 302 to itself
  /dir/go-absolute      302 to "/b"
  /dir/go-relative      302 to "b"
  /dir/go-network       302 to "//HOST:PORT/c" (this server by its address)
  /b /dir/b /c          200, the path as the body
  /whole.bin            the same 100,000 bytes whatever Range asks (200)
  /slow.bin             those bytes in ten pieces, a fifth of a second apart
  /slow-tagged.bin      the same with the ETag "old"
  /cut-N.bin            announces the first N of those bytes (N at most
                        100,000), sends 3,000 of them and closes a second later
  /wrong-range.bin      any Range answered with 206 and the range from byte 0
  /close                200 with Connection: close
  /cut                  a body delimited by the end of the connection; under
                        TLS cut without a close notify
  /ended                the same, ended with a close notify
  /silence              reads the request and never answers
anything else           404
"""
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

WHOLE = bytes((i * 7 + 3) % 256 for i in range(100000))
STORAGE_URL = "https://storage.example/v1/AUTH_test"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        line = "\t".join([str(self.server.numbers[id(self.connection)]), self.command, self.path,
                          self.headers.get("Authorization", ""), self.headers.get("X-Auth-User", ""),
                          self.headers.get("Range", "")])
        with self.server.lock:
            with open(self.server.log, "a") as f:
                f.write(line + "\n")

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def end_with_connection(self, body, notify):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True
        conn = self.connection
        try:
            if isinstance(conn, ssl.SSLSocket) and notify:
                conn.settimeout(2)
                conn.unwrap()
            else:
                # Under TLS this ends the connection without a close notify.
                conn.shutdown(socket.SHUT_RDWR)
        except (ssl.SSLError, OSError):
            pass

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        path = self.path
        host = "127.0.0.1:%d" % self.server.server_address[1]
        if path == "/v1.0":
            user = self.headers.get("X-Auth-User", "")
            key = self.headers.get("X-Auth-Key", "")
            found = {"cfuser": ("cfkey", 204), "swift": ("swiftkey", 200)}.get(user)
            if found and found[0] == key:
                self.reply(found[1], headers=[("X-Storage-Url", STORAGE_URL), ("X-Auth-Token", "secret-token"),
                                              ("X-CDN-Management-Url", "https://cdn.example/v1/AUTH_test")])
            else:
                self.reply(401, b"Unauthorized")
        elif path == "/loop":
            self.reply(302, headers=[("Location", "/loop")])
        elif path == "/dir/go-absolute":
            self.reply(302, headers=[("Location", "/b")])
        elif path == "/dir/go-relative":
            self.reply(302, headers=[("Location", "b")])
        elif path == "/dir/go-network":
            self.reply(302, headers=[("Location", "//%s/c" % host)])
        elif path in ("/b", "/dir/b", "/c"):
            self.reply(200, path.encode(), headers=[("Content-Type", "text/plain")])
        elif path == "/whole.bin":
            self.reply(200, WHOLE, headers=[("Content-Type", "application/octet-stream")])
        elif path in ("/slow.bin", "/slow-tagged.bin"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(WHOLE)))
            if path == "/slow-tagged.bin":
                self.send_header("ETag", '"old"')
            self.end_headers()
            for i in range(0, len(WHOLE), 10000):
                self.wfile.write(WHOLE[i:i + 10000])
                self.wfile.flush()
                time.sleep(0.2)
        elif path.startswith("/cut-") and path.endswith(".bin") and path[5:-4].isdigit():
            self.send_response(200)
            self.send_header("Content-Length", str(min(int(path[5:-4]), len(WHOLE))))
            self.end_headers()
            self.wfile.write(WHOLE[:3000])
            self.wfile.flush()
            time.sleep(1)
            self.close_connection = True
        elif path == "/wrong-range.bin":
            if self.headers.get("Range"):
                self.reply(206, WHOLE[:1000], headers=[
                    ("Content-Range", "bytes 0-999/%d" % len(WHOLE))])
            else:
                self.reply(200, WHOLE)
        elif path == "/close":
            self.reply(200, b"closing", headers=[("Connection", "close")])
            self.close_connection = True
        elif path == "/cut":
            self.end_with_connection(b"a body that may have been cut", False)
        elif path == "/ended":
            self.end_with_connection(b"a body ended by its close notify", True)
        elif path == "/silence":
            time.sleep(30)
            self.close_connection = True
        else:
            self.reply(404, b"not here")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass

    def __init__(self, log, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.log = log
        self.lock = threading.Lock()
        self.numbers = {}
        self.count = 0
        self.context = context

    def get_request(self):
        conn, address = self.socket.accept()
        if self.context is not None:
            try:
                conn = self.context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                raise OSError("handshake failed")
        with self.lock:
            self.count += 1
            self.numbers[id(conn)] = self.count
        return conn, address


def main():
    port_file, log = sys.argv[1], sys.argv[2]
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    server = Server(log, context)
    open(log, "a").close()
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
