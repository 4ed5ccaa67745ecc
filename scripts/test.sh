#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, each test
# program built once: the normal tree with the desktop wallet runs the
# whole-program, page and window tests and the unit tests the sanitizer tree
# leaves out (or whose cases differ without it); the tree under
# AddressSanitizer and UndefinedBehaviorSanitizer runs the other unit tests.
# With ZUV_SKIP_SANITIZERS=1 the normal tree runs every unit test itself.
# Run as root, it also runs the README's walk-through and a window test as
# an unprivileged user in the POSIX locale (scripts/reader_check.sh).
#
# A failure in one part does not stop the others: every part runs (or is
# said not to), the end lists what failed, which tests were skipped and why,
# and the status is non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit
bash tests/browser/setup.sh || exit
jobs=${ZUV_JOBS:-$(nproc)}
unit_tests=outside-sanitizers
[[ "${ZUV_SKIP_SANITIZERS:-0}" == 1 ]] && unit_tests=all

failed=()   # one line for each part that failed
not_run=()  # one line for each part left out, with the reason
results=()  # the ctest results (JUnit) of the trees that ran their tests

# ctest_in FOLDER LABEL [ctest options...]: runs the tests of a built tree,
# keeping their results for the summary.
ctest_in() {
  local dir=$1 label=$2
  shift 2
  rm -f "$dir/test-results.xml"
  if ! (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 --output-junit test-results.xml "$@"); then
    failed+=("$label: tests failed (listed below)")
  fi
  [[ -f "$dir/test-results.xml" ]] && results+=("$dir/test-results.xml")
}

# Line tables are enough for the stacks a failing test prints, and full debug
# information costs about a quarter of the compile time of each tree.
if bash scripts/build.sh build -DZUV_DESKTOP=ON "-DZUV_UNIT_TESTS=$unit_tests" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"; then
  ctest_in build "normal tree"
  if [[ $(id -u) -eq 0 ]]; then
    reader_status=0
    bash scripts/reader_check.sh build || reader_status=$?
    if ((reader_status == 77)); then
      not_run+=("the reader check (scripts/reader_check.sh): it cannot run here (its reason above)")
    elif ((reader_status != 0)); then
      failed+=("the reader check (scripts/reader_check.sh): failed (above)")
    fi
  else
    not_run+=("the reader check (scripts/reader_check.sh): it runs as root only, which can act as another user; the tests above already ran as $(id -un)")
  fi
else
  failed+=("normal tree: the build failed (above); its tests and the reader check did not run")
fi

# -Og keeps every sanitizer check and compiles about 30 % faster than -O1
# with them; the tests run no slower.
if [[ "$unit_tests" != all ]]; then
  if bash scripts/build.sh build-asan -DZUV_SANITIZE=ON -DZUV_BENCH=OFF -DZUV_DESKTOP=OFF -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1"; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest_in build-asan "sanitizer tree" -LE e2e
  else
    failed+=("sanitizer tree: the build failed (above); its tests did not run")
  fi
else
  not_run+=("the sanitizer tree: ZUV_SKIP_SANITIZERS=1 (the normal tree ran every unit test)")
fi
bash scripts/fuzz.sh "${ZUV_FUZZ_SECONDS:-30}" || failed+=("fuzzing (scripts/fuzz.sh): failed (above)")

echo
echo "test: summary"
# Failed and skipped tests from the results, a skipped one with the last line
# it printed that is not the test framework's own (the reason it gives).
if ((${#results[@]})); then
  python3 - "${results[@]}" <<'PY'
import sys
import xml.etree.ElementTree as ET

for path in sys.argv[1:]:
    tree = path.rsplit("/", 2)[0]
    for case in ET.parse(path).getroot().iter("testcase"):
        status = case.get("status")
        if status == "fail":
            print(f"  failed in {tree}/: {case.get('name')}")
        elif status in ("notrun", "disabled"):
            out = case.findtext("system-out") or ""
            lines = [l.strip() for l in out.splitlines() if l.strip() and not l.lstrip().startswith("[")]
            reason = lines[-1][:300] if lines else (case.find("skipped").get("message") if case.find("skipped") is not None else "no reason given")
            print(f"  skipped in {tree}/: {case.get('name')}: {reason}")
PY
fi
for line in "${not_run[@]}"; do echo "  not run: $line"; done
if ((${#failed[@]})); then
  for line in "${failed[@]}"; do echo "  FAILED: $line"; done
  exit 1
fi
echo "  every part passed"
