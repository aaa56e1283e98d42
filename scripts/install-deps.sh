#!/usr/bin/env bash
# Installs the Debian packages (and the one npm package) that the build and the tests need.
# Idempotent: does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev
  liblua5.1-0-dev
  libsqlite3-dev
  libcmark-dev
  libyaml-dev
  libcurl4-openssl-dev
  libre2-dev
  libicu-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The CommonMark conformance examples, turned into JSON at build time. Node.js comes with the machine
# on some images; Debian's own package is the fallback.
if ! command -v npm >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
examples="$here/third_party/commonmark"
if ! (cd "$examples" && npm ls --silent >/dev/null 2>&1); then
  (cd "$examples" && npm install --no-audit --no-fund --no-package-lock --silent >/dev/null)
fi
