#!/usr/bin/env python3
"""An SFTP server of another make than OpenSSH's, on paramiko, for the SFTP
client's tests.

    paramiko_sftp_server.py PORTFILE HOST_KEY AUTHORIZED_KEY

Listens on 127.0.0.1 on a port the system chooses and writes it into
PORTFILE once it listens. It takes a login of any user name with the
public key in AUTHORIZED_KEY (one line of an authorized_keys file) and
serves the machine's file system over the "sftp" subsystem as paramiko's
own server does it: a RENAME onto an existing item replaces it (rename(2)),
where OpenSSH refuses. Folders whose last component is one of these names
answer as a hostile server would:
  endless     READDIR never ends: a new file name in every reply
  longname    one entry's name is 5000 bytes long, between two files
  self        lists a subfolder "self" (and a file "f"), whichever path
              leads to it, as a folder that holds itself
"""
import os
import socket
import sys
import threading

import paramiko

PORTFILE, HOST_KEY, AUTHORIZED = sys.argv[1:4]

with open(AUTHORIZED) as f:
    AUTHORIZED_BLOB = f.read().split()[1]


def entry(name, mode, size=0):
    attr = paramiko.SFTPAttributes()
    attr.filename = name
    attr.st_mode = mode
    attr.st_size = size
    attr.st_uid = attr.st_gid = 0
    attr.st_mtime = attr.st_atime = 1700000000
    return attr


class Endless(list):
    """A listing without end: each slice of the next 16 names is new."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def __getitem__(self, index):
        if index.start is None:
            names = [entry("file %09d" % (self.count + i), 0o100644, 1) for i in range(16)]
            self.count += 16
            return names
        return self


def done(action, *args):
    """The file system's answer to an action: OK, or its error as a status."""
    try:
        action(*args)
    except OSError as e:
        return paramiko.SFTPServer.convert_errno(e.errno)
    return paramiko.SFTP_OK


def hostile(path):
    return os.path.basename(path.rstrip("/"))


class Handle(paramiko.SFTPHandle):
    def stat(self):
        try:
            return paramiko.SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)

    def chattr(self, attr):
        return paramiko.SFTP_OK


class Interface(paramiko.SFTPServerInterface):
    def canonicalize(self, path):
        return os.path.normpath(path if path.startswith("/") else "/" + path)

    def list_folder(self, path):
        kind = hostile(path)
        if "/self/" in path + "/":
            return [entry("self", 0o40755), entry("f", 0o100644, 1)]
        if kind == "endless":
            return Endless()
        try:
            names = [n for n in os.listdir(path)]
            listing = [self._attr(os.path.join(path, n), n) for n in names]
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)
        if kind == "longname":
            listing.insert(1, entry("n" * 5000, 0o100644, 1))
        return listing

    def _attr(self, path, name):
        attr = paramiko.SFTPAttributes.from_stat(os.lstat(path))
        attr.filename = name
        return attr

    def stat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(path))
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)

    def lstat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.lstat(path))
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)

    def open(self, path, flags, attr):
        try:
            fd = os.open(path, flags | getattr(os, "O_BINARY", 0), 0o644)
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)
        mode = "rb" if (flags & os.O_ACCMODE) == os.O_RDONLY else \
            "ab" if flags & os.O_APPEND else "wb" if (flags & os.O_ACCMODE) == os.O_WRONLY else "r+b"
        handle = Handle(flags)
        handle.filename = path
        handle.readfile = handle.writefile = os.fdopen(fd, mode)
        return handle

    def remove(self, path):
        return done(os.remove, path)

    def rename(self, old, new):
        return done(os.rename, old, new)

    def mkdir(self, path, attr):
        return done(os.mkdir, path)

    def rmdir(self, path):
        return done(os.rmdir, path)

    def chattr(self, path, attr):
        return paramiko.SFTP_OK


class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "publickey"

    def check_auth_publickey(self, username, key):
        if key.get_base64() == AUTHORIZED_BLOB:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def serve(conn, host_key):
    transport = paramiko.Transport(conn)
    transport.add_server_key(host_key)
    transport.set_subsystem_handler("sftp", paramiko.SFTPServer, Interface)
    try:
        transport.start_server(server=Server())
        while transport.is_active():
            transport.join(1)
    except Exception:
        pass


def main():
    host_key = paramiko.Ed25519Key(filename=HOST_KEY)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(PORTFILE + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(PORTFILE + ".part", PORTFILE)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, host_key), daemon=True).start()


if __name__ == "__main__":
    main()
