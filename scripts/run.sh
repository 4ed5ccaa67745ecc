#!/usr/bin/env bash
# The one command for a fresh machine: installs what is missing, builds
# zuv-private (and nothing else) and starts a local node. Ctrl-C stops the
# node; the chain stays in the data folder and the next start finds it whole.
#
# Run it as your own user, not through sudo: it calls sudo itself, only to
# install missing Debian packages, and everything it writes (the build folder,
# the data folder, the token) then belongs to you.
#
# Settings, by environment:
#   ZUV_BIND       address and port the node listens on; default 127.0.0.1:18880.
#                  The miner and the wallets then need --node http://ADDRESS:PORT.
#   ZUV_DATA       the node's data folder, created owner-only if missing;
#                  default data/ in the clone. The database is private-node.db in it.
#   ZUV_RPC_TOKEN  the node's API token. When it is not set, a token is
#                  generated once, kept owner-only in ~/.config/zuv/rpc-token
#                  (mode 0600 and no ACL entries, whatever the folder's default
#                  ACL) and reused; one that others may read is refused.
#   ZUV_JOBS       build jobs; default: every core.
#   ZUV_SKIP_SANITIZERS  as for scripts/test.sh, whose configuration of
#                  build/ this script repeats.
#
# The build folder is build/, configured exactly as scripts/test.sh configures
# it, so a later scripts/test.sh builds only what is still missing there.
set -euo pipefail
cd "$(dirname "$0")/.."

bind=${ZUV_BIND:-127.0.0.1:18880}
data=${ZUV_DATA:-data}

if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && $(stat -c %u .) -ne 0 ]]; then
  echo "run: this clone belongs to $(stat -c %U .); run 'bash scripts/run.sh' as that user, not through sudo." >&2
  echo "     It asks for sudo itself when packages are missing; a build, data folder and token made" >&2
  echo "     as root would be root's." >&2
  exit 1
fi

bash scripts/setup.sh

# The token comes before the build, so that a refused token file costs no
# build; after the set-up, which installs getfacl and setfacl.
#
# Who else may read a file, by its ACL as getfacl prints it on standard input
# (with --numeric; a file without an ACL shows its mode): each entry after the
# mask; nothing when no one may. Its group counts too, even a group of its
# owner alone: the file is a secret, and a new token is cheap.
token_readers() {
  local entry tag id perms effective out=()
  while IFS= read -r entry; do
    [[ -z "$entry" ]] && continue
    effective=${entry##*#effective:}
    entry=${entry%%[[:space:]]#effective:*}
    IFS=: read -r tag id perms <<<"$entry"
    [[ "$effective" == "$entry" ]] && effective=$perms
    [[ "$effective" == r* ]] || continue
    case "$tag:$id" in
      user:) ;;
      mask:*) ;;
      user:*) [[ "$id" == "$EUID" ]] || out+=("user id $id") ;;
      group:) out+=("its group") ;;
      group:*) out+=("group id $id") ;;
      other:) out+=("every user") ;;
    esac
  done
  (IFS=,; echo "${out[*]}")
}

if [[ -z "${ZUV_RPC_TOKEN:-}" ]]; then
  token_file="${XDG_CONFIG_HOME:-$HOME/.config}/zuv/rpc-token"
  if [[ ! -s "$token_file" ]]; then
    token_dir=$(dirname "$token_file")
    (umask 077 && mkdir -p "$token_dir")
    # A default ACL of the folder would replace the umask: mktemp makes the
    # file 0600, which leaves the entries it inherits an empty mask, and they
    # are removed before the token is written.
    new_token=$(mktemp "$token_dir/.rpc-token.XXXXXX")
    setfacl --remove-all "$new_token" 2>/dev/null || true
    head -c 36 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n' >"$new_token"
    mv -f "$new_token" "$token_file"
    echo "run: generated an API token in $token_file (owner-only)"
  fi
  # Checked on the file as opened, then read from it: a name swapped in
  # between is not the file read.
  token_mend="anyone may have read the token: remove the file (rm $token_file) and run scripts/run.sh again for a new one, then give the miner and wallets the new token"
  { exec {token_fd}<"$token_file"; } 2>/dev/null || {
    echo "run: cannot read $token_file; $token_mend" >&2
    exit 1
  }
  read -r token_owner token_type < <(stat -L -c '%u %F' "/dev/fd/$token_fd")
  if [[ "$token_owner" != "$EUID" || "$token_type" != regular* ]]; then
    echo "run: $token_file is not a file of yours (owner: user id $token_owner, $token_type); $token_mend" >&2
    exit 1
  fi
  if ! token_acl=$(getfacl --omit-header --numeric --absolute-names "/dev/fd/$token_fd"); then
    echo "run: cannot read the mode and ACL of $token_file" >&2
    exit 1
  fi
  readers=$(token_readers <<<"$token_acl")
  if [[ -n "$readers" ]]; then
    echo "run: $token_file may be read by others (${readers//,/, }, by its mode or ACL); $token_mend" >&2
    exit 1
  fi
  ZUV_RPC_TOKEN=$(cat <&"$token_fd")
  exec {token_fd}<&-
  export ZUV_RPC_TOKEN
  echo "run: using the token in $token_file; for the miner and wallets in another shell:"
  echo "       export ZUV_RPC_TOKEN=\"\$(cat $token_file)\""
fi

# The normal tree of scripts/test.sh: the same options, so that neither script
# rebuilds what the other built.
unit_tests=outside-sanitizers
[[ "${ZUV_SKIP_SANITIZERS:-0}" == 1 ]] && unit_tests=all
if [[ -x build/zuv-private ]]; then
  echo "run: bringing build/zuv-private up to date"
else
  # Measured on a fresh clone pinned to 2 cores, ZUV_JOBS=2, no ccache.
  echo "run: building build/zuv-private for the first time: about 4 minutes on 2 cores, longer on a busy machine"
fi
bash scripts/build.sh build --target zuv-private -DZUV_DESKTOP=ON "-DZUV_UNIT_TESTS=$unit_tests" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

# Owner-only: the node refuses a data folder that others may write.
(umask 077 && mkdir -p "$data")
echo "run: starting the node on $bind with its chain in $data/private-node.db; Ctrl-C stops it"
exec ./build/zuv-private node --db "$data/private-node.db" --bind "$bind"
