#!/usr/bin/env bash
# Builds the .deb from a build tree with CPack into a temporary folder and checks it:
# every program in its folder under /opt/tarvex with a working link in /usr/bin, the menu
# entries and their icons, the systemd unit, the control fields with the declared
# dependencies, and maintainer scripts that are valid shell. Runs nothing as root and
# installs nothing.
#
# Usage: package_test.sh BUILD_DIR [CPACK]
set -euo pipefail

build=$1 cpack=${2:-cpack}
work=$(mktemp -d /tmp/tarvex-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "package: FAILED: $*" >&2
  failures=$((failures + 1))
}

if ! (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
        >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "package: FAILED: cpack could not build the package" >&2
  exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name 'tarvex_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "package: FAILED: no tarvex_*.deb made" >&2; exit 1; }
echo "package: built $(basename "$deb")"

# --- control fields ---------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarvex ] || fail "Package is '$(field Package)'"
[ -n "$(field Version)" ] || fail "no Version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# Each dependency as a whole name in the comma-separated list (a version may follow);
# the HTTP library of the service's day page comes from dpkg-shlibdeps.
for need in libqt6widgets6 unixodbc odbcinst libsqliteodbc zlib1g \
            fonts-dejavu-core passwd libcpp-httplib0.11; do
  if ! tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//' | grep -qx "$need"; then
    fail "Depends lacks $need: $depends"
  fi
done

# --- file list --------------------------------------------------------------------
dpkg-deb -c "$deb" >"$work/list"
# mode, owner and path of one entry ("./opt/..." in dpkg-deb's listing)
entry() { awk -v p="./$1" '$6 == p { print $1, $2 }' "$work/list"; }
for program in opt/tarvex/collector/collector opt/tarvex/collector/collector-service \
               opt/tarvex/collector/tarvex-export opt/tarvex/terminal/terminal \
               opt/tarvex/terminal/scanner-sim opt/tarvex/tools/loadgen \
               opt/tarvex/prepare-folders; do
  got=$(entry "$program")
  [ "$got" = "-rwxr-xr-x root/root" ] || fail "$program: '$got' (want -rwxr-xr-x root/root)"
done
for file in usr/share/applications/tarvex-collector.desktop \
            usr/share/applications/tarvex-terminal.desktop \
            usr/share/icons/hicolor/48x48/apps/tarvex-collector.png \
            usr/share/icons/hicolor/scalable/apps/tarvex-collector.svg \
            usr/share/pixmaps/tarvex-terminal.xpm \
            lib/systemd/system/tarvex-collector.service; do
  got=$(entry "$file")
  [ "$got" = "-rw-r--r-- root/root" ] || fail "$file: '$got' (want -rw-r--r-- root/root)"
done
# Nothing outside the layout (folders aside), and nothing but links writable by others.
layout='opt/tarvex|usr/bin|usr/share/(applications|icons/hicolor|pixmaps|doc/tarvex)'
layout+='|lib/systemd/system'
outside=$(awk '$1 !~ /^d/ { print $6 }' "$work/list" | grep -vE "^\./($layout)/" || true)
[ -z "$outside" ] || fail "files outside the layout: $outside"
if awk '$1 !~ /^l/ && substr($1, 9, 1) == "w" { found = 1 } END { exit !found }' "$work/list"; then
  fail "an entry is writable by others"
fi

# --- the unpacked tree: links, menu entries, unit ---------------------------------
dpkg-deb -x "$deb" "$work/root"
for link in tarvex-collector tarvex-collector-service tarvex-export tarvex-terminal \
            tarvex-scanner-sim tarvex-loadgen; do
  path=$work/root/usr/bin/$link
  if [ ! -L "$path" ]; then
    fail "usr/bin/$link is not a link"
  elif [ ! -x "$path" ]; then
    fail "usr/bin/$link -> $(readlink "$path") does not lead to a program in the package"
  fi
done
for desktop in "$work"/root/usr/share/applications/tarvex-*.desktop; do
  name=$(basename "$desktop")
  grep -qx '\[Desktop Entry\]' "$desktop" || fail "$name: no [Desktop Entry]"
  grep -qx 'Type=Application' "$desktop" || fail "$name: not an application"
  exec=$(sed -n 's/^Exec=//p' "$desktop")
  [ -x "$work/root/usr/bin/${exec%% *}" ] || fail "$name: Exec=$exec is not in usr/bin"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  find "$work/root/usr/share/icons" "$work/root/usr/share/pixmaps" -name "$icon.*" |
    grep -q . || fail "$name: no picture for Icon=$icon"
done
unit=$work/root/lib/systemd/system/tarvex-collector.service
start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -x "$work/root$start" ] || fail "ExecStart=$start is not in the package"
for want in 'User=tarvex' 'Restart=on-failure' 'KillSignal=SIGTERM' \
            'WantedBy=multi-user.target'; do
  grep -qx "$want" "$unit" || fail "the unit lacks $want"
done

# --- maintainer scripts ---------------------------------------------------------
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  if [ ! -x "$work/control/$script" ]; then
    fail "no executable $script"
  elif ! sh -n "$work/control/$script"; then
    fail "$script is not valid shell"
  fi
done
sh -n "$work/root/opt/tarvex/prepare-folders" || fail "prepare-folders is not valid shell"

if [ "$failures" -ne 0 ]; then
  echo "package: $failures check(s) failed" >&2
  exit 1
fi
echo "package: every check passed"
