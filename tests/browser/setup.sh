#!/usr/bin/env bash
# Installs what the page tests need: Debian's chromium, Node.js with npm, and
# playwright-core (pinned by package-lock.json) into node_modules beside this
# script. Quick and silent when everything is already there.
set -euo pipefail
cd "$(dirname "$0")"
# Tests that run in parallel may each call this: one installs, the others wait.
exec 9<"$(basename "$0")"
flock 9

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
missing=()
command -v chromium >/dev/null || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "browser setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The lock file's hash marks the installed tree, so a changed lock reinstalls.
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f node_modules/.zuv-lock-hash || $(cat node_modules/.zuv-lock-hash) != "$want" ]]; then
  echo "browser setup: installing playwright-core"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >node_modules/.zuv-lock-hash
fi
