#!/usr/bin/env bash
# Installs the Debian packages named in the given lists that are missing.
# A name with an architecture (libcurl4-openssl-dev:arm64) is that
# architecture's build, installed beside the machine's own; the architecture
# is added to dpkg's list first.
set -euo pipefail
missing=()
architectures=()
for list in "$@"; do
  while read -r package; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$package")
    if [[ $package == *:* ]] && ! dpkg --print-foreign-architectures | grep -qxF "${package##*:}"; then
      architectures+=("${package##*:}")
    fi
  done <"$list"
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  for architecture in $(printf '%s\n' "${architectures[@]}" | sort -u); do
    $sudo dpkg --add-architecture "$architecture"
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
