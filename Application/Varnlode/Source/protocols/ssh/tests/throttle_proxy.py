#!/usr/bin/env python3
"""A slow link for ssh's ProxyCommand, for the tests that stop a download
part of the way through.

    throttle_proxy.py HOST PORT BYTES_PER_SECOND

Connects to HOST:PORT and relays standard input to the server as it comes
and the server's bytes to standard output at no more than the given rate.
"""
import socket
import sys
import threading
import time

host, port, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
server = socket.create_connection((host, port))


def upstream():
    while True:
        data = sys.stdin.buffer.raw.read(65536)
        if not data:
            server.shutdown(socket.SHUT_WR)
            return
        server.sendall(data)


threading.Thread(target=upstream, daemon=True).start()
start = time.monotonic()
sent = 0
out = sys.stdout.buffer.raw
while True:
    data = server.recv(65536)
    if not data:
        break
    view = memoryview(data)
    while view:
        n = out.write(view)
        view = view[n:]
    sent += len(data)
    ahead = sent / rate - (time.monotonic() - start)
    if ahead > 0:
        time.sleep(ahead)
