#!/usr/bin/env bash
# Installs what the build and the tests need. Safe to run again: packages
# already present are skipped without touching the network.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config git python3
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev
  nlohmann-json3-dev libsimdjson-dev libyaml-cpp-dev libsqlite3-dev libssl-dev zlib1g-dev
  libglib2.0-dev libyaml-dev libzxing-dev libqscintilla2-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang-format clang-tidy-19
  fonts-noto-cjk fonts-noto-color-emoji fonts-jetbrains-mono xvfb xauth dbus-daemon
  libxcb1-dev libfontconfig-dev libfreetype-dev
  lintian desktop-file-utils appstream
  iproute2
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
