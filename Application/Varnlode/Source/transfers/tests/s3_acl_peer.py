#!/usr/bin/env python3
"""A recording peer for the S3 access-control test: answers GET of any
"?acl" path with a policy whose owner is "owner-1234" and keeps the body
of each PUT.

    s3_acl_peer.py PORTFILE FOLDER CERT KEY

Listens on 127.0.0.1 (TLS with CERT and KEY) on a port the system chooses
and writes it into PORTFILE. Each request is appended to FOLDER/requests.log
as "METHOD PATH"; the body of the n-th PUT goes to FOLDER/put-n.
"""
import http.server
import ssl
import sys

POLICY = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
          b'<AccessControlPolicy xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
          b'<Owner><ID>owner-1234</ID><DisplayName>me</DisplayName></Owner>'
          b'<AccessControlList></AccessControlList></AccessControlPolicy>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    puts = 0

    def log_message(self, *args):
        pass

    def record(self):
        with open(FOLDER + "/requests.log", "a") as f:
            f.write(self.command + " " + self.path + "\n")

    def reply(self, status, body=b"", kind="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self.record()
        if self.path.endswith("?acl"):
            self.reply(200, POLICY)
        else:
            self.reply(404, b"<Error><Code>NoSuchKey</Code></Error>")

    def do_PUT(self):
        self.record()
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Handler.puts += 1
        with open("%s/put-%d" % (FOLDER, Handler.puts), "wb") as f:
            f.write(body)
        self.reply(200)


FOLDER = sys.argv[2]
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
