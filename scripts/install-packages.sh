#!/usr/bin/env bash
# Installs the Debian packages named in the given lists that are missing.
# A name counts as installed when an installed package has it or provides
# it: on Debian 13, libcurl4t64 provides libcurl4. A name with an
# architecture (libcurl4-openssl-dev:arm64) is that architecture's build,
# installed beside the machine's own; the architecture is added to dpkg's
# list first.
set -euo pipefail
installed=$(dpkg-query -W -f='${db:Status-Status}|${Package}|${Provides}\n' 2>/dev/null \
  | awk -F'|' '$1 == "installed" {
      print $2
      gsub(/\([^)]*\)/, "", $3)
      n = split($3, provided, /[ ,]+/)
      for (i = 1; i <= n; i++) if (provided[i] != "") print provided[i]
    }' | sort -u)
missing=()
architectures=()
for list in "$@"; do
  while read -r package; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    if [[ $package == *:* ]]; then
      [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] \
        || missing+=("$package")
      dpkg --print-foreign-architectures | grep -qxF "${package##*:}" \
        || architectures+=("${package##*:}")
    else
      grep -qxF "$package" <<<"$installed" || missing+=("$package")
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
