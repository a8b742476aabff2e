#!/usr/bin/env bash
# keyring_test.sh KEYRING_TESTS: the keyring tests, each case on its own private session bus
# with its own gnome-keyring and keyring files (HOME and XDG_DATA_HOME in a fresh folder).
# No display is given, so an unlock or new-keyring prompt is dismissed rather than shown.
set -euo pipefail
tests=$1
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" > /dev/null || { echo "keyring_test: $tool is missing (scripts/setup installs it)"; exit 1; }
done

# Each case's set-up runs on its bus before the tests.
unlocked() { echo -n pw | gnome-keyring-daemon --unlock --components=secrets > /dev/null; }
locked() {
  unlocked
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login > /dev/null
}
# Without --unlock no login keyring is made: storing asks to create one, which nobody answers.
no_collection() { gnome-keyring-daemon --daemonize --components=secrets > /dev/null; }
nothing() { :; }
export -f unlocked locked no_collection nothing

# name, bus, set-up, tests
cases=(
  "present bus unlocked Keyring.*"
  "absent none nothing NoKeyring.*"
  "locked bus locked NoKeyring.*"
  "refusing bus no_collection NoKeyring.*"
)

failed=0
for entry in "${cases[@]}"; do
  read -r name bus setup filter <<< "$entry"
  home=$(mktemp -d)
  mkdir -p "$home/run" && chmod 700 "$home/run"
  vars=(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
        XDG_RUNTIME_DIR="$home/run")
  echo "== keyring case: $name"
  if [ "$bus" = bus ]; then
    cmd=(env -u DISPLAY -u WAYLAND_DISPLAY "${vars[@]}" dbus-run-session -- bash -c "$setup; \"\$0\" --gtest_filter='$filter'" "$tests")
  else
    cmd=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "${vars[@]}" bash -c "$setup; \"\$0\" --gtest_filter='$filter'" "$tests")
  fi
  if ! "${cmd[@]}"; then
    echo "keyring case $name failed"
    failed=1
  fi
  rm -rf "$home"
done
exit $failed
