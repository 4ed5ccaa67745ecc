#!/usr/bin/env bash
# Runs, from root, what the README's reader runs as themselves: the README's
# walk-through (scripts/walkthrough.py) and one window test
# (WalletWindow.InTheRealWindow), side by side, as an unprivileged user (a
# user id of no account, umask 002) in the POSIX locale (LANG, LANGUAGE and
# LC_* unset). Both failed for such a user while they passed as root: the
# walk-through made a user namespace, in which the node sees `/` as another
# user's, and the window test found the window by WM_NAME, which GTK cannot
# fill with the title's dash outside a UTF-8 locale.
#   scripts/reader_check.sh [build-folder]     (default build)
# They use the programs the folder holds (scripts/test.sh has built them), so
# nothing is built again: in a mount and network namespace of this script's
# own, the folder is seen through an overlay as the user's (what the user
# writes there, run.sh's configuration included, goes to a tmpfs that goes
# with the namespace; the folder itself is not changed), and the walk-through
# has the default port to itself. A folder above the clone that other users
# cannot enter is opened the same way, in the namespace only.
# The window test makes a user and network namespace of its own for the
# driver it starts, as any user's does; where the kernel lets no user do
# that, it skips, and this check counts as not run.
# Ends 0 when both pass, 77 when it cannot run here (not root, no namespace
# or overlay, or the window test skipped for want of a namespace), and 1
# otherwise; a walk-through that skips itself fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
window_test=WalletWindow.InTheRealWindow

if [[ "${ZUV_READER_CHECK_INSIDE:-}" != 1 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "reader check: not run: it needs root, to act as another user"
    exit 77
  fi
  [[ -x "$build/zuv-private" && -x "$build/tests/desktop/desktop_window_tests" ]] || {
    echo "reader check: $build/ holds no built zuv-private and desktop_window_tests (scripts/test.sh builds them)" >&2
    exit 1
  }
  # A user id that no account and no group has.
  uid=64100
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  scratch=$(mktemp -d /tmp/zuv-reader-check-XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  probe=$(unshare --mount --net true 2>&1) || {
    echo "reader check: not run: no mount and network namespace here (unshare: $probe)"
    exit 77
  }
  status=0
  ZUV_READER_CHECK_INSIDE=1 ZUV_READER_UID=$uid ZUV_READER_SCRATCH=$scratch \
    unshare --mount --net bash "$0" "$build" || status=$?
  exit "$status"
fi

# Inside the namespaces, still root.
uid=$ZUV_READER_UID
scratch=$ZUV_READER_SCRATCH
clone=$PWD
ip link set lo up
mount -t tmpfs -o mode=0700 zuv-reader-check "$scratch"
layers=0
# overlay FOLDER: the folder, as seen here only, on a writable layer in the tmpfs.
overlay() {
  layers=$((layers + 1))
  mkdir "$scratch/upper$layers" "$scratch/work$layers"
  mount -t overlay zuv-reader-check \
    -o "lowerdir=$1,upperdir=$scratch/upper$layers,workdir=$scratch/work$layers,metacopy=on" "$1" || {
    echo "reader check: not run: no overlay here (metacopy=on) for $1"
    exit 77
  }
}
as_reader() {
  env -i PATH="$PATH" HOME="$home" USER=reader LOGNAME=reader SHELL=/bin/bash \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all --no-new-privs \
    bash -c 'umask 002 && exec "$@"' reader "$@"
}

# The way from / to the clone, for a user who is no member of anything.
opened=""
folder=""
IFS=/ read -r -a parts <<<"${clone#/}"
for part in "${parts[@]}"; do
  folder="$folder/$part"
  if [[ $(($(stat -c '0%a' "$folder") & 1)) -eq 0 ]]; then
    [[ -n "$opened" ]] || { overlay "$folder"; opened=$folder; }
    chmod o+x "$folder"
  fi
done
overlay "$clone/$build"
chown -R "$uid:$uid" "$clone/$build"
home=$scratch/home
mkdir -m 700 "$home"
chown "$uid:$uid" "$home"
# Xvfb makes this folder on its first start as root; a user cannot make it
# root's.
mkdir -p -m 1777 /tmp/.X11-unix

echo "reader check: user id $uid, umask 002, no locale set; the walk-through and $window_test side by side"
began=$SECONDS
as_reader python3 scripts/walkthrough.py >"$scratch/walkthrough.log" 2>&1 &
walk=$!
as_reader "$clone/$build/tests/desktop/desktop_window_tests" "--gtest_filter=$window_test" \
  >"$scratch/window.log" 2>&1 &
window=$!
walk_status=0 window_status=0
wait "$walk" || walk_status=$?
wait "$window" || window_status=$?
failed=0
# The reason the window test gives when it cannot close itself to others.
no_namespace=$(grep -m1 'run only closed to other users' "$scratch/window.log" || true)
if [[ $walk_status -ne 0 ]]; then
  cat "$scratch/walkthrough.log"
  if [[ $walk_status -eq 77 ]]; then
    echo "reader check: FAILED: the walk-through did not run for the reader (it skipped itself; see its last line)"
  else
    echo "reader check: FAILED: the walk-through ended with status $walk_status"
  fi
  failed=1
else
  tail -n 20 "$scratch/walkthrough.log"
fi
if [[ $window_status -eq 0 && -n "$no_namespace" ]] && grep -q '^\[  SKIPPED \] 1 test' "$scratch/window.log"; then
  echo "reader check: $window_test skipped for user id $uid: $no_namespace"
elif [[ $window_status -ne 0 ]] || ! grep -q '^\[  PASSED  \] 1 test' "$scratch/window.log" ||
    grep -q '^\[  SKIPPED \]' "$scratch/window.log"; then
  cat "$scratch/window.log"
  echo "reader check: FAILED: $window_test ended with status $window_status, or did not pass as the one test run"
  failed=1
else
  grep '^\[       OK \]' "$scratch/window.log"
fi
((failed)) && exit 1
if [[ -n "$no_namespace" ]]; then
  echo "reader check: not run: the window test cannot run closed to other users here (its reason above)"
  exit 77
fi
echo "reader check: both passed as user id $uid in the POSIX locale in $((SECONDS - began)) s"
