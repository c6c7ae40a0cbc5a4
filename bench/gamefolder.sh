#!/usr/bin/env bash
# Game-folder figures of one build, each a ratio against a reference tool on the same
# 128 MiB of files, measured in one run:
#   LocalReady           / sha256sum of the installed files          goal <= 1.1
#   install (fresh root) / a plain copy of the same files with fsync
# and the SHA-256 rate in memory with the crypto library's fastest path and with its SHA
# extensions turned off (when the two are equal, the fast path is not the one taken).
#
#   bench/gamefolder.sh build/native
#   bench/gamefolder.sh build/windows      (runs the program under Wine)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/jov-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

if [ -f "$build/bench/gamefolder_bench.exe" ]; then
  export JOV_BINARY_DIR="$build"
  "$root/scripts/wine-prefix" "$build/wine-prefix"
  run() { "$root/scripts/wine-run" "$build/bench/gamefolder_bench.exe" "$1" "Z:$work"; }
  hashrate() { "$root/scripts/wine-run" "$build/bench/gamefolder_bench.exe" hash "$1"; }
  label=windows
else
  run() { "$build/bench/gamefolder_bench" "$1" "$work"; }
  hashrate() { "$build/bench/gamefolder_bench" hash "$1"; }
  label=native
fi
now() { date +%s.%N; }

run prepare
sync

files=$(cd "$work/game" && find VEL2Loader.exe VELClient2.dll velrconvert.exe VEL2_DATA -type f | sort)
t0=$(now); (cd "$work/game" && sha256sum $files >/dev/null); t1=$(now)
ref_hash=$(awk "BEGIN{print $t1 - $t0}")
ready=$(run ready | tr -d '\r')

mkdir -p "$work/copy"
t0=$(now)
for f in $files; do
  mkdir -p "$work/copy/$(dirname "$f")"
  dd if="$work/set/$f" of="$work/copy/$f" bs=1M conv=fsync status=none
done
t1=$(now)
ref_copy=$(awk "BEGIN{print $t1 - $t0}")
inst=$(run install | tr -d '\r')

fast=$(hashrate all | tr -d '\r')
plain=$(hashrate plain | tr -d '\r')

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
meets() { awk "BEGIN{print ($1 <= $2) ? \"yes\" : \"NO\"}"; }
r_ready=$(ratio "$ready" "$ref_hash")
r_inst=$(ratio "$inst" "$ref_copy")
printf '%-8s %-44s %-30s %6s %6s %s\n' build figure measured ratio goal met
printf '%-8s %-44s %-30s %6s %6s %s\n' "$label" "LocalReady 128 MiB / sha256sum" "$(printf '%.3f s / %.3f s' "$ready" "$ref_hash")" "$r_ready" "1.10" "$(meets "$r_ready" 1.10)"
printf '%-8s %-44s %-30s %6s %6s %s\n' "$label" "install 128 MiB / copy+fsync" "$(printf '%.3f s / %.3f s' "$inst" "$ref_copy")" "$r_inst" "-" "-"
printf '%-8s SHA-256 in memory: %s\n' "$label" "${fast%% *} MB/s with the fastest path (hardware: ${fast#* * })"
printf '%-8s SHA-256 in memory: %s\n' "$label" "${plain%% *} MB/s with the SHA extensions off"
# bench/run collects every bench's goal rows in one file: figure, measured, goal, met.
if [ -n "${JOV_BENCH_SUMMARY:-}" ]; then
  printf '%s\t%s\t%s\t%s\n' "$label: LocalReady 128 MiB / sha256sum" \
    "$r_ready ($(printf '%.3f s / %.3f s' "$ready" "$ref_hash"))" "<= 1.10" "$(meets "$r_ready" 1.10)" >>"$JOV_BENCH_SUMMARY"
fi
