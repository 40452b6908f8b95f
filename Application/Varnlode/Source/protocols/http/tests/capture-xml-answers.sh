#!/usr/bin/env bash
# Captures real XML answers for the XML parser tests: apache2 with mod_dav
# (PROPFIND at depth 1 and infinity over a folder with awkward names, and a
# property it answers 404) and s3rver (bucket list, delimiter list, a
# truncated max-keys page; it answers no access-control policy). Run by hand on a
# machine with apache2, curl and npm; CI does not run it. Writes into
# xml/ beside this script.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/xml
mkdir -p "$out"
T=$(mktemp -d); chmod 755 "$T"
trap 'for p in "$T"/*.pid; do [ -f "$p" ] && kill -TERM -- -"$(cat "$p")" 2>/dev/null; done; rm -rf "$T"' EXIT
port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
up() { for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return; sleep 0.05; done; return 1; }

# apache2 with WebDAV, no authentication (the answers are what matter here).
A=$T/apache; mkdir -p "$A/logs" "$A/dav/sub/deeper" "$A/lock"; chmod -R 777 "$A/dav" "$A/lock"
printf 'a' > "$A/dav/sub/a b.txt"; printf '100' > "$A/dav/sub/100%.txt"; printf 'x' > "$A/dav/sub/DAV:x"
printf 'deep' > "$A/dav/sub/deeper/d.txt"; chmod -R a+rwX "$A/dav"
P=$(port)
{ for m in mpm_event authz_core alias dav dav_fs; do
    echo "LoadModule ${m}_module /usr/lib/apache2/modules/mod_$m.so"; done
  cat <<CONF
ServerRoot $A
ServerName localhost
PidFile logs/pid
ErrorLog logs/error.log
$( [ "$(id -u)" = 0 ] && printf 'User nobody\nGroup nogroup\n' )
Listen 127.0.0.1:$P
DAVLockDB $A/lock/db
Alias /dav $A/dav
<Directory $A/dav>
  Dav On
  DavDepthInfinity On
  Require all granted
</Directory>
CONF
} > "$A/httpd.conf"
setsid apache2 -f "$A/httpd.conf" -DFOREGROUND & echo $! > "$T/apache.pid"; up "$P"
allprop='<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/><Z:missing xmlns:Z="urn:x-test"/></D:prop></D:propfind>'
for depth in 1 infinity; do
  curl -sS -X PROPFIND -H "Depth: $depth" -H 'Content-Type: text/xml' --data "$allprop" \
    "http://127.0.0.1:$P/dav/sub/" > "$out/apache-propfind-depth-$depth.xml"
done

# s3rver (S3RVER/S3RVER keys; unsigned requests pass).
npm install --prefix "$T/s3" --no-audit --no-fund s3rver@3.7.1 >/dev/null 2>&1
S=$(port)
setsid "$T/s3/node_modules/.bin/s3rver" -d "$T/s3/data" -a 127.0.0.1 -p "$S" --configure-bucket testbucket \
  >/dev/null 2>&1 & echo $! > "$T/s3.pid"; up "$S"
for key in a.txt "b dir/c.txt" "b dir/d.txt" "e%.txt" z.txt; do
  printf 'data' | curl -sS -X PUT --data-binary @- "http://127.0.0.1:$S/testbucket/$(python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1]))' "$key")" >/dev/null
done
curl -sS "http://127.0.0.1:$S/" > "$out/s3-buckets.xml"
curl -sS "http://127.0.0.1:$S/testbucket?delimiter=/" > "$out/s3-delimiter.xml"
curl -sS "http://127.0.0.1:$S/testbucket?max-keys=2" > "$out/s3-max-keys-2.xml"

ls -l "$out"
