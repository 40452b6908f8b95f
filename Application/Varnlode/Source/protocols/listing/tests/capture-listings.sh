#!/usr/bin/env bash
# Captures real folder listings of one awkward tree for the listing corpus
# (tests/listings/live-*.txt): vsftpd's LIST, LIST -a and LIST -R, pure-ftpd's
# LIST and LIST -R, OpenSSH's sftp-server through `sftp -b` "ls -la" (with the
# attribute suffix the SFTP session appends, taken from lstat of the same
# items), and GNU ls -l (an ACL shows as "+"). Run by hand as root, on
# 127.0.0.1 only; not part of the test suite. After a capture, write the
# expected entries with VARNLODE_UPDATE_LISTINGS=1 and the corpus test, and
# review them before committing. The dialect captures at the end need the
# date noted there.
#
# The tree: blanks at both ends and inside names, a UTF-8 and a Latin-1 name,
# links to a file, a folder and nothing, a file "a -> b", an old and recent
# dates, a device node, "run*", an executable, "Icon\r", a file with an ACL.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$here/listings
pure=${VARNLODE_PURE_FTPD_ROOT:-/opt/varnlode-test/pure-ftpd}

T=$(mktemp -d)
chmod 755 "$T"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT

port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
up() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.05; done; return 1; }

tree=$T/tree
mkdir -p "$tree/sub" "$T/empty"
for n in " lead" "trail " "in side" "café" "a -> b" "run*"; do printf xx > "$tree/$n"; done
printf xx > "$tree/caf$(printf '\351')-latin1"
printf abc > "$tree/plain.txt"
touch -d 2001-02-03T04:05:06 "$tree/plain.txt"
printf t > "$tree/tool"; chmod 755 "$tree/tool"
: > "$tree/Icon"$'\r'
printf inner > "$tree/sub/inner.txt"
ln -s plain.txt "$tree/to-file"; ln -s sub "$tree/to-dir"; ln -s nowhere "$tree/dangling"
mknod "$tree/null" c 1 3
printf acl > "$tree/with-acl"
setfacl -m u:nobody:r "$tree/with-acl" 2>/dev/null || echo "setfacl failed: no '+' in the ls capture" >&2

save() { cat > "$out/live-$1.txt"; [ -f "$out/live-$1.expected" ] || echo "# kind=$2 folder=$3" > "$out/live-$1.expected"; }

# vsftpd, anonymous, rooted at the tree
P=$(port)
printf '%s\n' listen=YES listen_address=127.0.0.1 listen_port=$P anonymous_enable=YES no_anon_password=YES \
  anon_root="$tree" local_enable=NO secure_chroot_dir="$T/empty" run_as_launching_user=YES ls_recurse_enable=YES \
  seccomp_sandbox=NO > "$T/ftp.conf"
setsid vsftpd "$T/ftp.conf" & pids+=($!); up $P
curl -sS "ftp://127.0.0.1:$P/" | save vsftpd-list 1 /
curl -sS -X 'LIST -a' "ftp://127.0.0.1:$P/" | save vsftpd-list-a 1 /
curl -sS -X 'LIST -R' "ftp://127.0.0.1:$P/" | save vsftpd-list-r "1" "/-R"

# pure-ftpd, unpacked (scripts/install-deps.sh), one virtual user chrooted to the tree
echo "puser:$(openssl passwd -6 purepass1):65534:65534::$tree/./::::::::::::" > "$T/pure.passwd"
"$pure/usr/bin/pure-pw" mkdb "$T/pure.pdb" -f "$T/pure.passwd"
P=$(port)
setsid "$pure/usr/sbin/pure-ftpd" -S 127.0.0.1,$P -l "puredb:$T/pure.pdb" -E -H -A -f none & pids+=($!); up $P
curl -sS -u puser:purepass1 "ftp://127.0.0.1:$P/" | save pureftpd-list 1 /
curl -sS -u puser:purepass1 -X 'LIST -R' "ftp://127.0.0.1:$P/" | save pureftpd-list-r 1 /-R

# OpenSSH sshd with sftp-server, key login
ssh-keygen -q -t ed25519 -N '' -f "$T/host_key"; ssh-keygen -q -t ed25519 -N '' -f "$T/id"
mkdir -p -m 755 /run/sshd
P=$(port)
printf '%s\n' "Port $P" 'ListenAddress 127.0.0.1' "HostKey $T/host_key" 'PidFile none' 'UsePAM no' \
  "AuthorizedKeysFile $T/id.pub" 'StrictModes no' 'PermitRootLogin yes' \
  'Subsystem sftp /usr/lib/openssh/sftp-server' > "$T/sshd.conf"
setsid /usr/sbin/sshd -D -e -f "$T/sshd.conf" 2>/dev/null & pids+=($!); up $P
echo "[127.0.0.1]:$P $(cat "$T/host_key.pub")" > "$T/known_hosts"
printf 'cd %s\nls -la\n' "$tree" > "$T/batch"
sftp -q -F /dev/null -P $P -o UserKnownHostsFile="$T/known_hosts" -o GlobalKnownHostsFile=/dev/null -o BatchMode=yes \
  -i "$T/id" -b "$T/batch" "$(id -un)@127.0.0.1" > "$T/sftp.txt"
# The suffix the SFTP session appends: size, uid, gid, mode and mtime of the item.
python3 - "$tree" "$T/sftp.txt" <<'EOF' | save sftp-ls-la 2 /
import os, sys
tree, path = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(tree) + [".", ".."], key=len, reverse=True)
out = sys.stdout.buffer
for line in open(path, "rb").read().split(b"\n"):
    if not line:
        continue
    for n in names:
        b = os.fsencode(n)
        if not line.startswith(b"sftp>") and line.endswith(b" " + b):
            st = os.lstat(os.path.join(tree, n))
            line += b" [SFTP[%d,%d,%d,%d,%d]]" % (st.st_size, st.st_uid, st.st_gid, st.st_mode, int(st.st_mtime))
            break
    out.write(line + b"\n")
EOF

# GNU ls itself
(cd "$tree" && LC_ALL=C ls -l) | save gnu-ls-l 1 /
echo "captured into $out/live-*.txt"

# The dialect tables (ListingDialects_test.cpp): raw LIST bytes of a dated
# tree from vsftpd, pure-ftpd and proftpd (its Unix and Windows styles), and
# GNU ls of a small tree in every time style and twelve locales. The tables'
# rows hold the dates of a capture made on 2026-12-15 (UTC): a capture on
# another day moves items between the time and year forms, and the rows and
# Now of the tables must follow.
dialects=$here/dialects
mkdir -p "$dialects"
export TZ=UTC
raw() { # port user password command file
  python3 - "$@" <<'EOF2'
import ftplib, sys
port, user, password, command, path = sys.argv[1:]
f = ftplib.FTP()
f.encoding = "latin-1"
f.connect("127.0.0.1", int(port), timeout=20)
f.login(user, password)
data = bytearray()
f.retrbinary(command, data.extend)
open(path, "wb").write(data)
f.quit()
EOF2
}
dated=$T/dated
mkdir -p "$dated/sub" "$dated/empty"
python3 - "$dated" <<'EOF2'
import calendar, os, sys
os.chdir(sys.argv[1])
def at(y, mo, d, h, mi):
    return calendar.timegm((y, mo, d, h, mi, 0))
names = ["\u65e5" * 85, "\u00fc" * 127 + "a", "Icon\r", "a\rb", " lead"]
for n, body in zip(names, ["long", "x", "", "cr", "xx"]):
    open(n, "w").write(body)
for m in range(1, 13):
    n = "month-%02d" % m
    open(n, "w").write("m" * m)
    t = at(2026 if m <= 11 else 2025, m, m, (m * 7) % 24, (m * 13) % 60)
    os.utime(n, (t, t))
with open("big", "wb") as f:
    f.truncate(5000000123)
open("sub/inner.txt", "w").write("inner")
t = at(2026, 11, 30, 10, 0)
for n in names + ["big", "sub/inner.txt", "sub", "empty"]:
    os.utime(n, (t, t))
EOF2
P=$(port)
printf '%s\n' listen=YES listen_address=127.0.0.1 listen_port=$P anonymous_enable=YES no_anon_password=YES \
  anon_root="$dated" local_enable=NO secure_chroot_dir="$T/empty" run_as_launching_user=YES seccomp_sandbox=NO > "$T/dated.conf"
setsid vsftpd "$T/dated.conf" & pids+=($!); up $P
raw $P anonymous x LIST "$dialects/vsftpd-list.raw"
echo "puser:$(openssl passwd -6 purepass1):65534:65534::$dated/./::::::::::::" > "$T/dated.passwd"
"$pure/usr/bin/pure-pw" mkdb "$T/dated.pdb" -f "$T/dated.passwd"
P=$(port)
setsid "$pure/usr/sbin/pure-ftpd" -S 127.0.0.1,$P -l "puredb:$T/dated.pdb" -E -H -A -f none & pids+=($!); up $P
raw $P puser purepass1 LIST "$dialects/pureftpd-list.raw"
# proftpd conflicts with vsftpd in apt: unpacked here with the libraries it
# needs beyond the system's, never installed.
mkdir -p "$T/proftpd" && (cd "$T/proftpd" && apt-get download proftpd-core libmemcached11 libmemcachedutil2 libhashkit2 >/dev/null &&
  for d in *.deb; do dpkg-deb -x "$d" root; done)
pro=$T/proftpd/root
echo "puser:$(openssl passwd -1 purepass1):$(id -u):$(id -g)::$dated:/bin/sh" > "$T/pro.passwd"; chmod 600 "$T/pro.passwd"
for style in Unix Windows; do
  P=$(port)
  printf '%s\n' "ServerType standalone" "DefaultAddress 127.0.0.1" "Port $P" "User $(id -un)" "Group $(id -gn)" \
    "PidFile $T/pro.pid" "ScoreboardFile $T/pro.scoreboard" "DelayTable none" "WtmpLog off" "UseIPv6 off" \
    "AuthOrder mod_auth_file.c" "AuthUserFile $T/pro.passwd" "RequireValidShell off" "DefaultRoot ~" "RootLogin on" \
    "UseReverseDNS off" "ModulePath $pro/usr/lib/proftpd" "ListStyle $style" > "$T/pro.conf"
  LD_LIBRARY_PATH=$pro/usr/lib/x86_64-linux-gnu setsid "$pro/usr/sbin/proftpd" -n -q -c "$T/pro.conf" & pids+=($!); up $P
  raw $P puser purepass1 LIST "$dialects/proftpd-$(echo $style | tr A-Z a-z | sed 's/unix/list/').raw"
done

# GNU ls: the locales are compiled into a private folder (LOCPATH), nothing
# is installed.
small=$T/small
mkdir -p "$small/sub" "$T/locales"
(cd "$small" && ln -s sub link && printf x > " lead" && head -c 1234567 /dev/zero > big &&
  for spec in "recent1 2026-12-14T09:05:00" "recent2 2026-09-03T18:30:00" "recent3 2026-07-01T00:00:00" \
              "old1 2026-03-28T12:00:00" "old2 2025-10-05T06:07:00" "leap 2024-02-29T23:59:00"; do
    set -- $spec; printf abc > "$1"; touch -h -d "$2Z" "$1"; done
  touch -d 2026-11-30T10:00:00Z sub big " lead"; touch -h -d 2026-11-30T10:00:00Z link)
locales="en_US de_DE fr_FR es_ES it_IT nl_NL sv_SE ru_RU ja_JP zh_CN zh_TW ko_KR"
for l in $locales; do localedef -i $l -f UTF-8 "$T/locales/$l.UTF-8"; done
(cd "$small"
 echo "# C"; LC_ALL=C ls -l
 for st in long-iso full-iso iso; do echo "# C $st"; LC_ALL=C ls -l --time-style=$st; done
 echo "# C -g -o"; LC_ALL=C ls -lgo
 echo "# C -n"; LC_ALL=C ls -ln
 for l in $locales; do echo "# $l"; LOCPATH=$T/locales LC_ALL=$l.UTF-8 ls -l; done
 for l in en_US de_DE fr_FR; do echo "# $l grouped"; LOCPATH=$T/locales LC_ALL=$l.UTF-8 ls -l --block-size="'1"; done
) > "$dialects/ls-styles-and-locales.txt"
echo "captured into $dialects"
