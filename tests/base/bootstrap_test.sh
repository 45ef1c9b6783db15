#!/usr/bin/env bash
# Runs scripts/bootstrap in a copy of the repository's layout with stand-ins for dpkg-query, apt-get,
# npm and sudo first on PATH: each stand-in only records its call, so the real system is never touched.
# Usage: bootstrap_test.sh <path of scripts/bootstrap>
set -euo pipefail
bootstrap=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/bin"
# dpkg-query -W -f=FORMAT PKG...: every package is installed but those named in $MISSING; like the
# real one, it exits 1 when any package is unknown to it.
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$CALLS"
status=0
for arg in "$@"; do
  case $arg in -*) continue ;; esac
  if [[ " $MISSING " == *" $arg "* ]]; then
    echo "dpkg-query: no packages found matching $arg" >&2
    status=1
  else
    echo "$arg ii "
  fi
done
exit $status
STAND_IN
for tool in apt-get npm; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$CALLS"\n' "$tool" >"$work/bin/$tool"
done
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

# run <name> <missing packages> <stamp present: yes|no>: a fresh copy of the layout each time.
run() {
  local name=$1 missing=$2 stamp=$3 repo="$work/$1"
  mkdir -p "$repo/scripts" "$repo/tests/page/node_modules"
  cp "$bootstrap" "$repo/scripts/bootstrap"
  echo '{"lockfileVersion": 3}' >"$repo/tests/page/package-lock.json"
  [ "$stamp" = yes ] && cp "$repo/tests/page/package-lock.json" "$repo/tests/page/node_modules/.lock-stamp"
  : >"$work/$name.calls"
  if ! CALLS="$work/$name.calls" MISSING="$missing" PATH="$work/bin:/usr/bin:/bin" \
      bash "$repo/scripts/bootstrap" >"$work/$name.out" 2>&1; then
    fail "$name: bootstrap failed: $(cat "$work/$name.out")"
  fi
}
calls() { grep -v '^dpkg-query ' "$work/$1.calls" || true; }

# One package missing: exactly that one is installed, after an update of the package lists.
run one_missing "libfmt-dev" yes
want=$'apt-get update -qq\napt-get install -y -qq --no-install-recommends libfmt-dev'
[ "$(calls one_missing)" = "$want" ] || fail "one_missing: ran [$(calls one_missing)], wanted [$want]"

# Two missing, in the script's order.
run two_missing "xvfb cmake" yes
want=$'apt-get update -qq\napt-get install -y -qq --no-install-recommends cmake xvfb'
[ "$(calls two_missing)" = "$want" ] || fail "two_missing: ran [$(calls two_missing)], wanted [$want]"

# Everything there: one query and nothing else.
run all_present "" yes
[ "$(calls all_present)" = "" ] || fail "all_present: ran [$(calls all_present)]"
[ "$(grep -c '^dpkg-query ' "$work/all_present.calls")" = 1 ] || fail "all_present: not one dpkg-query"

# The page tests' packages: installed when the lock file changed, and the stamp then written.
run npm_stale "" no
[ "$(calls npm_stale)" = "npm ci --no-audit --no-fund --loglevel=error" ] || fail "npm_stale: ran [$(calls npm_stale)]"
cmp -s "$work/npm_stale/tests/page/package-lock.json" "$work/npm_stale/tests/page/node_modules/.lock-stamp" ||
  fail "npm_stale: no stamp"

if ((failures)); then exit 1; fi
echo "bootstrap: all cases passed"
