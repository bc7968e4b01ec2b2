#!/usr/bin/env bash
# Installs what building, running and testing Tracklume needs on Debian 12.
# Debian packages only when one is missing; npm packages from the lockfiles.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libboost-dev libbrotli-dev libicu-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libsimdjson-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libtiff-dev
  libopenexr-dev libstb-dev libdeflate-dev libvips-tools libvips-dev
  clang libfuzzer-14-dev libclang-rt-14-dev
  chromium xvfb xauth webkit2gtk-driver x11-utils libxtst-dev imagemagick
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from elsewhere than Debian (a newer node and npm on PATH); keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

# npm packages: reinstall only when the lockfile changed since the last install.
for dir in . frontend; do
  if [[ -f "$dir/package-lock.json" ]]; then
    stamp="$dir/node_modules/.package-lock.json"
    if [[ ! -f "$stamp" || "$dir/package-lock.json" -nt "$stamp" ]]; then
      (cd "$dir" && npm ci --no-audit --no-fund)
    fi
  fi
done
