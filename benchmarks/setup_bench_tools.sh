#!/usr/bin/env bash
# Install the peers that whole-process benchmarks compare against (Debian 12):
# nginx-light and wrk for the static web server, hyperfine for timing commands,
# Info-ZIP's zip for the pack archive benchmark, Xvfb (and the xcb headers the benchmark reads
# the screen with) for the window's start-up.
# Not part of the test setup; quiet and quick when everything is present.
set -euo pipefail
packages=(nginx-light wrk hyperfine curl zip xvfb libxcb1-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "bench setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # nginx-light's package starts the system service; the benchmark runs its own instance.
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
