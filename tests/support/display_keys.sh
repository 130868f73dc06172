#!/usr/bin/env bash
# Gives each key the tests press that the display's keymap lacks a key code of its own.
# Xvfb's default map has no Clear. For such a key xdotool binds a spare code for the one
# press and unbinds it at once; a busy program that rereads the map after the unbinding
# gets a press without a symbol, and the key is lost. Bound here, before the programs
# start, the press goes through the map every program already holds.
# Usage: DISPLAY=... display_keys.sh. Exits non-zero when a key could not be bound.
set -euo pipefail
for keysym in Clear; do
  map=$(xmodmap -pke)
  grep -qw -- "$keysym" <<<"$map" && continue
  # An unused code shows as "keycode N =" with nothing after it; take the highest.
  code=$(awk '$1 == "keycode" && NF == 3 { free = $2 } END { print free }' <<<"$map")
  [ -n "$code" ] || { echo "display_keys: no unused key code for $keysym" >&2; exit 1; }
  xmodmap -e "keycode $code = $keysym"
  xmodmap -pke | grep -qw -- "$keysym" || { echo "display_keys: $keysym not bound" >&2; exit 1; }
done
