#!/usr/bin/env python3
"""A scripted S3 peer for the listing tests: answers every GET of a bucket
with the pages of one scenario and records each request.

    s3_pages_peer.py PORTFILE FOLDER CERT KEY SCENARIO

SCENARIO is one of
  order   one page whose <Name> and <IsTruncated> come after the keys (as
          moto writes them);
  repeat  a truncated page whose NextMarker is the marker it was asked with;
  cycle   truncated pages whose markers go a, b, a, b, ...
Listens on 127.0.0.1 (TLS with CERT and KEY) on a port the system chooses
and writes it into PORTFILE; each request is appended to FOLDER/requests.log
as "METHOD PATH".
"""
import http.server
import os
import ssl
import sys
import urllib.parse

NS = "http://s3.amazonaws.com/doc/2006-03-01/"


def contents(*keys):
    return "".join("<Contents><Key>%s</Key><Size>1</Size>"
                   "<LastModified>2024-01-10T00:00:00.000Z</LastModified></Contents>" % k for k in keys)


def page(marker):
    scenario = SCENARIO
    if scenario == "order":
        body = contents("dir/a", "dir/b") + "<IsTruncated>false</IsTruncated><Name>bucket</Name>"
    elif scenario == "repeat":
        body = ("<Name>bucket</Name><IsTruncated>true</IsTruncated>" +
                contents("dir/a") + "<NextMarker>%s</NextMarker>" % (marker or "dir/a"))
    else:
        following = "dir/b" if marker != "dir/b" else "dir/a"
        body = ("<Name>bucket</Name><IsTruncated>true</IsTruncated>" +
                contents(following) + "<NextMarker>%s</NextMarker>" % following)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult xmlns="%s">%s</ListBucketResult>'
            % (NS, body)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(FOLDER + "/requests.log", "a") as f:
            f.write(self.command + " " + self.path + "\n")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        body = page(query.get("marker", [""])[0])
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


FOLDER = sys.argv[2]
SCENARIO = sys.argv[5]
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
