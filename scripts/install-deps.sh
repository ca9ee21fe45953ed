#!/usr/bin/env bash
# Installs every Debian package that building and testing Zunorium needs.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build
    clang libclang-rt-dev
    juce-modules-source juce-tools
    libsodium-dev libfftw3-dev nlohmann-json3-dev
    libflac-dev libvorbis-dev libogg-dev
    libcurl4-gnutls-dev libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libgtk-3-dev libwebkit2gtk-4.0-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth libxtst-dev sox util-linux python3 openssl
    chromium imagemagick fonts-dejavu-core
    python3-fonttools
)

# The page tests run on node; the machine's own node is kept when it has one.
if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# playwright-core for the page tests, pinned by the lock file; it drives
# Debian's chromium, so no browser is downloaded.
root=$(cd "$(dirname "$0")/.." && pwd)
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$root/tests/portal/web" --no-audit --no-fund
