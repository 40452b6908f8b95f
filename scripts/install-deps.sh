#!/usr/bin/env bash
# Installs every Debian package that building and testing Varnlode needs,
# and only those that are missing. Safe to run again and again.
set -euo pipefail

packages=(
  # toolchain; clang and its sanitizer and libFuzzer runtimes build CI's
  # sanitizer phases and the fuzz targets; CI links with lld
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev lld
  # tests and benchmarks; botocore's S3 signer is the S3 signing test's oracle
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-botocore
  # a web server the charset tests fetch real pages from; wget, the peer the
  # site download is compared with
  apache2 curl wget
  # libraries the programs link; Qt's GUI package looks for libxkbcommon's
  # headers when CMake finds it (for Qt's private modules, which the programs
  # do not use) and says it could not find XKB without them
  libicu-dev libssl-dev zlib1g-dev libxml2-dev libpcre2-dev qt6-base-dev libxkbcommon-dev
  # the program's PDF images, read and drawn through Qt PDF
  qt6-pdf-dev
  # fixed font of the window tests and pictures
  fonts-dejavu-core
  # independent MacBinary tools the interoperability tests compare with
  macutils hfsutils
  # desktop trash and file tools used by the tests
  libglib2.0-bin gvfs
  # a FAT volume through FUSE, which keeps no modes, for the fork tests
  fusefat dosfstools
  # file kinds and opening URLs with the desktop's programs; the check of the
  # program's desktop entry
  shared-mime-info xdg-utils desktop-file-utils
  # icons: the themes the tests pin, SVG images and icons for Qt, and GIO's
  # own reading of the MIME database that the kind tests compare with
  adwaita-icon-theme hicolor-icon-theme libqt6svg6 python3-gi
  # the keychain: libsecret, and a Secret Service with its tools for the tests
  libsecret-1-dev gnome-keyring libsecret-tools dbus
  # Bonjour browsing on Avahi's client library; the browsing test runs the
  # daemon in a network namespace of its own (ip sets up its loopback) and
  # announces services with avahi-publish
  libavahi-client-dev avahi-daemon avahi-utils iproute2
  # servers whose folder listings the listing tests parse live, and an
  # independent listing parser to compare with
  vsftpd openssh-server openssh-client python3-ftputil
  # the login shells the SCP tests run their commands under, and an SFTP
  # server of another make that the SFTP tests script
  dash zsh fish tcsh python3-paramiko
  # custom alert sounds
  libcanberra-dev
  # the FTP client the FTP session benchmark runs beside curl
  lftp
  # the HTTP proxy the proxy session tests go through
  tinyproxy
  # WebDAV servers besides apache's that the WebDAV session tests talk to
  nginx-light libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav
  # the SFTP benchmark measures sftp's peak memory with /usr/bin/time
  time
  # the S3 tests' server (s3rver, below) runs on Node.js
  nodejs
  # the window layer on a real X server: a display, a window manager, keys,
  # the clipboard and the keyboard map from outside, X properties, a screen
  # reader's view (AT-SPI) and the desktop's own file chooser (GTK theme)
  xvfb openbox xdotool xclip x11-xserver-utils x11-utils at-spi2-core python3-pyatspi
  qt6-gtk-platformtheme
  # a file manager that shows an item on request over the session bus
  # (org.freedesktop.FileManager1), started by the bus
  thunar
  # desktop notifications over D-Bus, the tray the menu-bar helper sits in,
  # and the starter of XDG autostart entries
  dunst trayer dex
  # the manual pages' maker, and the Debian package's checker
  scdoc lintian
)

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg at work (an upgrade, another engineer's install) holds
# dpkg's lock: apt waits for it to be released, up to this many seconds,
# instead of failing at once.
apt_get() {
  $SUDO apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# What dpkg says of each package, in one query: a package is installed when
# dpkg calls it "installed" and does not ask for it to be reinstalled. One
# left unpacked, half-configured or with triggers still to run (an apt that
# was interrupted, or one still at work) is not: apt finishes it below, as it
# installs what is missing.
not_installed() {
  local -A state=()
  local name abbrev p
  while read -r name abbrev; do
    # ${db:Status-Abbrev}: wanted action, status ("i" installed), error
    # flag ("R" reinstall required), e.g. "ii ", "it ", "iF ", "iUR".
    if [ "${abbrev:1:1}" = i ] && [ "${abbrev:2:1}" != R ]; then
      state[$name]=installed
    fi
  done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null || true)
  for p in "$@"; do
    [ "${state[$p]:-}" = installed ] || echo "$p"
  done
}

# s3rver, the S3 tests' server, pinned, outside any build tree so that every
# test run finds it without fetching it again. npm installs it: Debian's npm
# when no npm is there (a Node.js from elsewhere may bring its own, which
# then serves, and which Debian's would conflict with).
s3_root=/opt/varnlode-test/s3rver
if [ ! -x "$s3_root/node_modules/.bin/s3rver" ] && ! command -v npm >/dev/null; then
  packages+=(npm)
fi

mapfile -t missing < <(not_installed "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
  fi
  # A package that apt left unfinished (its triggers or its configuration
  # still pending) is finished now, with the lock waited for as above.
  mapfile -t unfinished < <(not_installed "${missing[@]}")
  if [ ${#unfinished[@]} -gt 0 ]; then
    apt_get install -y --no-install-recommends --reinstall "${unfinished[@]}"
    mapfile -t unfinished < <(not_installed "${missing[@]}")
    if [ ${#unfinished[@]} -gt 0 ]; then
      echo "Not installed after apt: ${unfinished[*]}" >&2
      exit 1
    fi
  fi
fi

# pure-ftpd conflicts with vsftpd in apt: it is unpacked, never installed, so
# it starts no service; the listing tests run it from here.
pure_root=/opt/varnlode-test/pure-ftpd
if [ ! -x "$pure_root/usr/sbin/pure-ftpd" ]; then
  work=$(mktemp -d)
  chmod 755 "$work"
  # (A machine whose package lists were never fetched learns of it first.)
  (cd "$work" && { apt-get download pure-ftpd || { apt_get update && apt-get download pure-ftpd; }; } &&
     $SUDO mkdir -p "$pure_root" && $SUDO dpkg-deb -x pure-ftpd_*.deb "$pure_root")
  rm -rf "$work"
fi

if [ ! -x "$s3_root/node_modules/.bin/s3rver" ]; then
  $SUDO mkdir -p "$s3_root"
  $SUDO npm install --prefix "$s3_root" --no-audit --no-fund --no-save s3rver@3.7.1
fi
