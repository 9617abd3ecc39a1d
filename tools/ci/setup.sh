#!/bin/sh
# CI set-up: Debian's aarch64 cross compiler for the arm64 compile check.
# Exits 0 without it, with a message, where apt-get is not available; the
# check then says it is skipped.
set -eu
if command -v aarch64-linux-gnu-g++ >/dev/null 2>&1; then
  exit 0
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "ci setup: apt-get not available, cannot install g++-aarch64-linux-gnu" >&2
  exit 0
fi
echo "ci setup: installing g++-aarch64-linux-gnu"
export DEBIAN_FRONTEND=noninteractive
apt-get update >/dev/null
apt-get install -y --no-install-recommends g++-aarch64-linux-gnu >/dev/null
