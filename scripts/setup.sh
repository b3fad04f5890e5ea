#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (idempotent).
[ -n "${BASH_VERSION:-}" ] || { echo "${0##*/}: a bash script, not one for sh: run it as ./scripts/${0##*/} or bash scripts/${0##*/}" >&2; exit 2; }
set -euo pipefail
need=()
# clang-format checks the sources against .clang-format. x11-apps (xwd) and netpbm take the main job's screenshot of the Xvfb screen; openssl and osslsigncode sign the test installers.
for pkg in cmake clang-format g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth googletest socat python3 openssl osslsigncode x11-apps netpbm; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
