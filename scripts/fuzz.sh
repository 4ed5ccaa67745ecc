#!/usr/bin/env bash
# Fuzzes the reading of posted block and transaction bodies for a bounded time:
#   scripts/fuzz.sh [seconds]        (default 60)
# Builds core/fuzz/body_reader_fuzz.cpp with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs it over the seeds in
# core/fuzz/corpus. A crash, hang or sanitizer report fails the script and
# leaves the input in build-fuzz/ (crash-*, timeout-*): add it to core/fuzz/corpus
# so the unit tests replay it from then on. Each input is read on every JSON
# scanning path the processor runs (portable, SSE2, AVX2), which must agree
# byte for byte (core/fuzz/body_reader_check.hpp).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=${ZUV_FUZZ_DIR:-build-fuzz}
# libstdc++ 12 offers std::expected only to compilers that announce C++20
# concepts in full; clang 16 handles the header but still announces the older value.
cxx=${ZUV_FUZZ_CXX:-clang++-16}
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -I.
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
# Everything the readers need, and nothing more (no HTTP, no consensus code);
# libsodium wipes the reader's string scratch buffers.
sources=(core/fuzz/body_reader_fuzz.cpp core/json/json_reader.cpp core/json/json_scan.cpp core/json/record_reader.cpp
         core/json/body_reader.cpp core/json/json_writer.cpp core/json/json_value.cpp)

mkdir -p "$out/obj" "$out/corpus"
pids=()
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "${src%.cpp}").o"
  objects+=("$obj")
  if [[ ! -f "$obj" || "$src" -nt "$obj" || -n "$(find core common -name '*.hpp' -newer "$obj" -print -quit)" ]]; then
    "$cxx" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj" &
    pids+=($!)
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
"$cxx" "${flags[@]}" "${objects[@]}" -lsodium -o "$out/body_reader_fuzz"

# Readable stacks in a report, when a symbolizer is at hand.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && sym=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$sym
fi
# New inputs go to the scratch corpus; the seeds in the tree stay as they are.
"$out/body_reader_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -dict=core/fuzz/json.dict -artifact_prefix="$out/" -print_final_stats=1 \
  "$out/corpus" core/fuzz/corpus
