#!/usr/bin/env bash
# Install what building and testing kivo-devtool needs on Debian 12.
# Quiet and quick when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libboost-filesystem1.81-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libarchive-dev libzstd-dev zlib1g-dev libzopfli-dev libfmt-dev uuid-dev
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins fonts-wqy-microhei libicu-dev
  fonts-noto-cjk         # a CJK family with real weights: Chinese headings drawn bold
  qt6-translations-l10n  # Qt's own texts (the folder picker) in Chinese
  libpng-dev  # the window's logo decoded without Qt's image reader, which lists every image plug-in first
  libfontconfig-dev  # the window loads fontconfig's configuration beside Qt's start
  zstd tmux libxml2-utils nodejs npm
  ccache  # scripts/build.sh compiles through it when present: a second build, or the sanitized one, recompiles only what changed
  unzip libarchive-tools python3
  python3-fonttools  # cuts the window's CJK faces down to its own characters at build time (scripts/make_ui_font.py)
  chromium  # the browser that loads the page `run --web` serves, in its end-to-end test
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    # A newer Node.js than Debian's may already be on PATH; it serves as well.
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then
      continue
    fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
