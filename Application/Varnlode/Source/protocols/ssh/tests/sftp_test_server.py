#!/usr/bin/env python3
"""A small SFTP version 3 server for the SFTP client's tests.

    sftp_test_server.py HOME [TWEAKS.json [LOG]]

Speaks SFTP on its standard input and output, as sftp-server does when ssh
runs it as the subsystem, and serves the file system with HOME as the home
folder (REALPATH "."). Each request's type name and path (or handle) is
appended to LOG, one a line, so a test sees what the client sent.

TWEAKS is a JSON object that makes the server misbehave:
  "cap_read": N          DATA replies carry at most N bytes
  "data_after_end": true a READ past the end of a file is answered with
                         end of file at the first such offset and with DATA
                         at every later one
  "withhold_writes": true WRITE requests are carried out but never answered
  "reverse_writes": N    WRITE replies are held until N are, then sent
                         last first
  "extra_names": [[NAME, LONGNAME, MODE], ...]
                         entries added to the first READDIR of every folder
  "modes": {PATH: MODE}  the permissions LSTAT, STAT and FSTAT report
  "limits": [PACKET, READ, WRITE, HANDLES] or "refuse"
                         VERSION offers limits@openssh.com, and its request
                         is answered with these limits (or refused)
  "reply": {TYPE: CASE}  the reply to every request of that type name
                         ("OPEN", "READ", ...) is replaced by a crafted one:
      "id0", "id17"      a DATA reply with that request id
      "twice"            the real reply, sent twice
      "len8", "len34001" a DATA reply whose length field says that many bytes
      "len34000"         an end of file whose message fills 34000 bytes
      "data0"            a DATA reply carrying no bytes
      "datapast"         a DATA reply whose data length passes the packet
      "datalong"         a DATA reply with more bytes than asked for
      "status0"          STATUS 0
      "denied"           STATUS 3, permission denied
      "name"             a NAME reply with one entry
      "handle257"        a HANDLE of 257 bytes
      "namecount"        a NAME reply that claims 1000 entries and holds one
      "endless"          (READDIR) a NAME reply of 1000 new names, for ever
      "nosize"           ATTRS without a size
      "version4"         (INIT) VERSION 4 with two extension pairs
"""
import json
import os
import stat
import struct
import sys

TYPES = {1: "INIT", 3: "OPEN", 4: "CLOSE", 5: "READ", 6: "WRITE", 7: "LSTAT", 8: "FSTAT",
         9: "SETSTAT", 10: "FSETSTAT", 11: "OPENDIR", 12: "READDIR", 13: "REMOVE", 14: "MKDIR",
         15: "RMDIR", 16: "REALPATH", 17: "STAT", 18: "RENAME"}

home = os.fsencode(sys.argv[1])
tweaks = {}
if len(sys.argv) > 2 and sys.argv[2]:
    with open(sys.argv[2]) as f:
        tweaks = json.load(f)
log = open(sys.argv[3], "a", buffering=1) if len(sys.argv) > 3 else None
replies = tweaks.get("reply", {})
modes = {os.fsencode(k): v for k, v in tweaks.get("modes", {}).items()}

inp = sys.stdin.buffer
out = sys.stdout.buffer
handles = {}
next_handle = [1]


def read_exactly(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def send(payload):
    out.write(struct.pack(">I", len(payload)) + payload)
    out.flush()


def string(b):
    return struct.pack(">I", len(b)) + b


def status(rid, code, message=b""):
    send(struct.pack(">BII", 101, rid, code) + string(message) + string(b"en"))


def attrs(st, path=None):
    mode = st.st_mode
    if path is not None and path in modes:
        mode = modes[path]
    return struct.pack(">IQIIIII", 15, st.st_size, st.st_uid, st.st_gid, mode,
                       int(st.st_atime), int(st.st_mtime))


def errno_status(rid, e):
    code = {2: 2, 13: 3, 1: 3}.get(e.errno, 4)
    status(rid, code, os.strerror(e.errno).encode())


def longname(name, st):
    kind = "d" if stat.S_ISDIR(st.st_mode) else "l" if stat.S_ISLNK(st.st_mode) else "-"
    perms = "".join(c if st.st_mode & (1 << (8 - i)) else "-" for i, c in enumerate("rwxrwxrwx"))
    return ("%s%s 1 %d %d %d Jan  1 00:00 " % (kind, perms, st.st_uid, st.st_gid, st.st_size)).encode() + name


class Packet:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def u32(self):
        v = struct.unpack_from(">I", self.data, self.at)[0]
        self.at += 4
        return v

    def u64(self):
        v = struct.unpack_from(">Q", self.data, self.at)[0]
        self.at += 8
        return v

    def str(self):
        n = self.u32()
        v = self.data[self.at:self.at + n]
        self.at += n
        return v

    def attrs(self):
        flags = self.u32()
        a = {}
        if flags & 1:
            a["size"] = self.u64()
        if flags & 2:
            a["uid"], a["gid"] = self.u32(), self.u32()
        if flags & 4:
            a["mode"] = self.u32()
        if flags & 8:
            a["atime"], a["mtime"] = self.u32(), self.u32()
        return a


def path_of(p):
    return p if p.startswith(b"/") else os.path.join(home, p)


endless_count = 0
held_writes = []


def crafted(case, rid, real=None):
    """Sends the crafted reply; True when it replaced the real one."""
    if case == "id0" or case == "id17":
        send(struct.pack(">BII", 103, 0 if case == "id0" else 17, 4) + b"abcd")
    elif case == "twice":
        real()
        real()
    elif case in ("len8", "len34001"):
        n = int(case[3:])
        out.write(struct.pack(">IBI", n, 103, rid) + b"x" * (n - 5))
        out.flush()
    elif case == "len34000":
        status(rid, 1, b"m" * 33981)  # 34000 with the type, id, status and "en"
    elif case == "data0":
        send(struct.pack(">BII", 103, rid, 0))
    elif case == "datapast":
        send(struct.pack(">BII", 103, rid, 100) + b"x" * 10)
    elif case == "datalong":
        send(struct.pack(">BII", 103, rid, 33000) + b"x" * 33000)
    elif case == "status0":
        status(rid, 0)
    elif case == "denied":
        status(rid, 3, b"Permission denied")
    elif case == "name":
        send(struct.pack(">BII", 104, rid, 1) + string(b"x") + string(b"x") + struct.pack(">I", 0))
    elif case == "handle257":
        send(struct.pack(">BI", 102, rid) + string(b"h" * 257))
    elif case == "namecount":
        send(struct.pack(">BII", 104, rid, 1000) + string(b"one") + string(b"-rw-r--r-- one") +
             struct.pack(">I", 0))
    elif case == "endless":
        global endless_count
        names = b"".join(string(b"e%09d" % (endless_count + i)) + string(b"-rw-r--r-- e%09d" % (endless_count + i)) +
                         struct.pack(">I", 0) for i in range(1000))
        endless_count += 1000
        send(struct.pack(">BII", 104, rid, 1000) + names)
    elif case == "nosize":
        send(struct.pack(">BIII", 105, rid, 4, 0o100644))
    else:
        return False
    return True


def serve(kind, rid, p):
    name = TYPES.get(kind, str(kind))
    if kind == 200:  # EXTENDED
        extension = p.str()
        log and log.write("EXTENDED %s\n" % os.fsdecode(extension))
        limits = tweaks.get("limits")
        if extension != b"limits@openssh.com" or not isinstance(limits, list):
            return status(rid, 8, b"unsupported")
        return send(struct.pack(">BI", 201, rid) + struct.pack(">QQQQ", *limits))
    if kind == 3:  # OPEN
        path = path_of(p.str())
        pflags = p.u32()
        a = p.attrs()
        log and log.write("OPEN %s %d %s\n" % (os.fsdecode(path), pflags, oct(a["mode"]) if "mode" in a else "-"))
        flags = os.O_RDONLY
        if pflags & 2:
            flags = os.O_RDWR if pflags & 1 else os.O_WRONLY
        if pflags & 8:
            flags |= os.O_CREAT
        if pflags & 16:
            flags |= os.O_TRUNC
        try:
            fd = os.open(path, flags, a.get("mode", 0o666) & 0o7777)
        except OSError as e:
            return errno_status(rid, e)
        h = b"%d" % next_handle[0]
        next_handle[0] += 1
        handles[h] = ("file", fd, path)
        return send(struct.pack(">BI", 102, rid) + string(h))
    if kind == 11:  # OPENDIR
        path = path_of(p.str())
        log and log.write("OPENDIR %s\n" % os.fsdecode(path))
        try:
            entries = [b".", b".."] + sorted(os.listdir(path))
        except OSError as e:
            return errno_status(rid, e)
        h = b"%d" % next_handle[0]
        next_handle[0] += 1
        handles[h] = ("dir", entries, path, True)
        return send(struct.pack(">BI", 102, rid) + string(h))
    if kind == 4:  # CLOSE
        h = p.str()
        log and log.write("CLOSE\n")
        item = handles.pop(h, None)
        if item is None:
            return status(rid, 4, b"bad handle")
        if item[0] == "file":
            os.close(item[1])
        return status(rid, 0)
    if kind == 5:  # READ
        h = p.str()
        offset = p.u64()
        length = p.u32()
        item = handles.get(h)
        if item is None:
            return status(rid, 4, b"bad handle")
        if "cap_read" in tweaks:
            length = min(length, tweaks["cap_read"])
        data = os.pread(item[1], length, offset)
        if not data:
            size = os.fstat(item[1]).st_size
            if tweaks.get("data_after_end") and offset > size:
                data = b"after"[:length]
                return send(struct.pack(">BII", 103, rid, len(data)) + data)
            return status(rid, 1, b"End of file")
        return send(struct.pack(">BII", 103, rid, len(data)) + data)
    if kind == 6:  # WRITE
        h = p.str()
        offset = p.u64()
        data = p.str()
        item = handles.get(h)
        if item is None:
            return status(rid, 4, b"bad handle")
        log and log.write("WRITE %d %d\n" % (offset, len(data)))
        os.pwrite(item[1], data, offset)
        if tweaks.get("withhold_writes"):
            return None
        if "reverse_writes" in tweaks:
            held_writes.append(rid)
            if len(held_writes) == tweaks["reverse_writes"]:
                while held_writes:
                    status(held_writes.pop(), 0)
            return None
        return status(rid, 0)
    if kind in (7, 17):  # LSTAT, STAT
        path = path_of(p.str())
        log and log.write("%s %s\n" % (name, os.fsdecode(path)))
        try:
            st = os.lstat(path) if kind == 7 else os.stat(path)
        except OSError as e:
            return errno_status(rid, e)
        return send(struct.pack(">BI", 105, rid) + attrs(st, path))
    if kind == 8:  # FSTAT
        h = p.str()
        log and log.write("FSTAT\n")
        item = handles.get(h)
        if item is None:
            return status(rid, 4, b"bad handle")
        return send(struct.pack(">BI", 105, rid) + attrs(os.fstat(item[1]), item[2]))
    if kind == 9:  # SETSTAT
        path = path_of(p.str())
        a = p.attrs()
        log and log.write("SETSTAT %s %s\n" % (os.fsdecode(path), " ".join("%s=%s" % (k, oct(v) if k == "mode" else v)
                                                                       for k, v in sorted(a.items()))))
        try:
            if "mode" in a:
                os.chmod(path, a["mode"] & 0o7777)
            if "mtime" in a:
                os.utime(path, (a["atime"], a["mtime"]))
        except OSError as e:
            return errno_status(rid, e)
        return status(rid, 0)
    if kind == 12:  # READDIR
        h = p.str()
        item = handles.get(h)
        if item is None:
            return status(rid, 4, b"bad handle")
        entries, path, first = item[1], item[2], item[3]
        extra = tweaks.get("extra_names", []) if first else []
        handles[h] = ("dir", entries[50:], path, False)
        batch = entries[:50]
        if not batch and not extra:
            return status(rid, 1, b"End of file")
        body = b""
        count = 0
        for n in batch:
            try:
                st = os.lstat(os.path.join(path, n))
            except OSError:
                continue
            body += string(n) + string(longname(n, st)) + attrs(st)
            count += 1
        for n, ln, mode in extra:
            body += string(os.fsencode(n)) + string(os.fsencode(ln)) + struct.pack(">IQI", 5, 0, mode)
            count += 1
        return send(struct.pack(">BII", 104, rid, count) + body)
    if kind == 13 or kind == 15:  # REMOVE, RMDIR
        path = path_of(p.str())
        log and log.write("%s %s\n" % (name, os.fsdecode(path)))
        try:
            (os.remove if kind == 13 else os.rmdir)(path)
        except OSError as e:
            return errno_status(rid, e)
        return status(rid, 0)
    if kind == 14:  # MKDIR
        path = path_of(p.str())
        a = p.attrs()
        log and log.write("MKDIR %s\n" % os.fsdecode(path))
        try:
            os.mkdir(path, a.get("mode", 0o777) & 0o7777)
        except OSError as e:
            return errno_status(rid, e)
        return status(rid, 0)
    if kind == 16:  # REALPATH
        path = p.str()
        resolved = home if path in (b".", b"") else os.path.normpath(path_of(path))
        return send(struct.pack(">BII", 104, rid, 1) + string(resolved) + string(resolved) +
                    struct.pack(">I", 0))
    if kind == 18:  # RENAME
        old = path_of(p.str())
        new = path_of(p.str())
        log and log.write("RENAME %s %s\n" % (os.fsdecode(old), os.fsdecode(new)))
        if os.path.lexists(new):
            return status(rid, 4, b"exists")
        try:
            os.rename(old, new)
        except OSError as e:
            return errno_status(rid, e)
        return status(rid, 0)
    return status(rid, 8, b"unsupported")


def main():
    length = struct.unpack(">I", read_exactly(4))[0]
    init = read_exactly(length)
    if init[0] != 1:
        sys.exit(1)
    log and log.write("INIT\n")
    if replies.get("INIT") == "version4":
        send(struct.pack(">BI", 2, 4) + string(b"a@example.com") + string(b"1") + string(b"b") + string(b""))
    elif "limits" in tweaks:
        send(struct.pack(">BI", 2, 3) + string(b"limits@openssh.com") + string(b"1"))
    else:
        send(struct.pack(">BI", 2, 3))
    while True:
        length = struct.unpack(">I", read_exactly(4))[0]
        body = read_exactly(length)
        kind = body[0]
        rid = struct.unpack_from(">I", body, 1)[0]
        case = replies.get(TYPES.get(kind, ""))
        if case is not None and crafted(case, rid, lambda: serve(kind, rid, parse(body))):
            log and log.write("%s (crafted %s)\n" % (TYPES.get(kind, kind), case))
            continue
        serve(kind, rid, parse(body))


def parse(body):
    p = Packet(body)
    p.at = 5
    return p


if __name__ == "__main__":
    main()
