#!/usr/bin/env python3
"""A misbehaving remote helper or SCP source for the tests, started by sshd
as the remote command: python3 hostile_helper.py CASE.

The helper cases read the init script up to its __END__ line, answer the
version, define every script and answer pwd, then misbehave at the case's
place. The scp cases play `scp -f` for one file."""
import os
import struct
import sys
import zlib

CASE = sys.argv[1]
out = sys.stdout.buffer
inp = sys.stdin.buffer


def write(data):
    out.write(data)
    out.flush()


def frame(data):
    return struct.pack('>H', len(data)) + data


def read_exactly(n):
    data = b''
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def read_frame():
    return read_exactly(struct.unpack('>H', read_exactly(2))[0])


def scp():
    read_exactly(1)  # the client is ready
    if CASE == 'scp-mode':
        write(b'C104755 5 x\n')
    elif CASE == 'scp-short':
        write(b'C0644 100000 x\n')
        read_exactly(1)
        write(b'x' * 1000)
        return
    elif CASE == 'scp-name':
        write(b'C0644 5 ../x\n')
        read_exactly(1)
        write(b'hello\0')
        read_exactly(1)
        return
    read_exactly(1)


def helper():
    line = b''
    while line != b'__END__\n':
        line = inp.readline()
        if not line:
            return
    if CASE == 'oversized':
        write(struct.pack('>H', 2503) + b'1:G' + b'x' * 2500)
        return
    if CASE == 'number':
        write(frame(b'2:GPV:5.036'))
        return
    if CASE == 'letter':
        write(frame(b'1:XPV:5.036'))
        return
    write(frame(b'1:GPV:5.036'))
    number = 1
    while True:
        message = read_frame()
        number += 1
        prefix = str(number).encode() + b':'
        if CASE == 'silent' and message.startswith(b'com_tamvoro_varnlode_ssh_download('):
            # Never a word more: reads on until the client goes.
            while inp.read(65536):
                pass
            return
        if message.startswith(b'sub ') or b'\nsub ' in message or message.startswith(b'#'):
            write(frame(prefix + b'G'))
        elif message.startswith(b'com_tamvoro_varnlode_ssh_pwd('):
            write(frame(prefix + b'G/tmp'))
        elif message.startswith(b'com_tamvoro_varnlode_ssh_download('):
            write(frame(prefix + b'G10-644'))
            if CASE == 'token':
                write(b'\x00\x01X')
            elif CASE == 'cut':
                write(b'\x00\x01C' + frame(zlib.compress(b'0123456789')[:6]) + frame(b''))
            elif CASE == 'long':
                # Far more than the 10 bytes announced.
                write(b'\x00\x01U' + frame(b'x' * 4000) * 50 + frame(b''))
            write(frame(prefix + b'G'))
        elif message.startswith(b'com_tamvoro_varnlode_ssh_upload('):
            write(b'\x00\x01G')
            read_frame()
            write(b'\x00\x01F')
            while inp.read(65536):
                pass
            return
        else:
            write(frame(prefix + b'Eunknown'))


if __name__ == '__main__':
    scp() if CASE.startswith('scp-') else helper()
