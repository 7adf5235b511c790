#!/usr/bin/env bash
# /GO on a board of native 5.x files beside /GO on the same board in our own format, in one
# run: time (the native run includes opening the native files and writing VUQMHS.DAT back
# in native format), peak memory, and btrutil convert's throughput.
#
#   bench/go_native_bench.sh [MESSAGES]        (default 100000)
#
# Builds the release preset, generates a board of MESSAGES messages of about 2 KB each with
# as many history entries under $BENCH_DIR (default a temporary directory), converts each
# of its files to native format with `btrutil convert`, then runs /GO on both boards three
# times, alternating, and prints the best of each with the goals: native within 1.5x of
# ours, peak memory below 32 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
n=${1:-100000}
work=${BENCH_DIR:-$(mktemp -d /tmp/vuq_native_bench_XXXXXX)}
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
tool=$root/build/release/tool/vuqmhsfx
mkboard=$root/build/release/tool/mkboard
btrutil=$root/build/release/operator/btrutil
export VUQ_SCREEN=none

own=$work/own$n
native=$work/native$n
if [ ! -f "$own/PEVMHS.VIR" ]; then
  rm -rf "$own"
  mkdir -p "$own"
  "$mkboard" "$own" --messages "$n" --history "$n" --text-size 2000 >/dev/null
fi
rm -rf "$native"
mkdir -p "$native"
convert_log=$work/convert.times
: >"$convert_log"
for f in PEVMSG.DAT PEVMHSM.DAT PEVMHS.DAT PEVMHS.VIR; do
  /usr/bin/time -f "%e %M" -a -o "$convert_log" \
    "$btrutil" convert "$own/$f" "$native/$f" --to native >/dev/null
done
records=$(sqlite3 "$own/PEVMSG.DAT" "SELECT count(*) FROM rec")
read -r conv_s conv_kb < <(sed -n 1p "$convert_log")

# /GO on a fresh copy of the template; prints "seconds peak-KB".
run_go() {
  (cd "$1" && cp PEVMHS.VIR VUQMHS.DAT &&
   /usr/bin/time -f "%e %M" -o go.time "$tool" /GO >/dev/null || true; tail -n 1 go.time)
}

best_own=999999; best_native=999999; mem_own=0; mem_native=0
for round in 1 2 3; do
  read -r t m < <(run_go "$own")
  best_own=$(awk -v a="$t" -v b="$best_own" 'BEGIN { print (a < b ? a : b) }')
  mem_own=$(( m > mem_own ? m : mem_own ))
  read -r t m < <(run_go "$native")
  best_native=$(awk -v a="$t" -v b="$best_native" 'BEGIN { print (a < b ? a : b) }')
  mem_native=$(( m > mem_native ? m : mem_native ))
done
"$btrutil" check "$native/VUQMHS.DAT" >/dev/null && check=sound || check="NOT sound"
own_rows=$("$btrutil" stat "$own/VUQMHS.DAT" | grep -i 'records' | head -1)
native_rows=$("$btrutil" stat "$native/VUQMHS.DAT" | grep -i 'records' | head -1)

echo "boards in $work ($n messages of about 2 KB, as many history entries)"
echo "/GO, our format:    best $best_own s   peak $mem_own KB    ($own_rows)"
echo "/GO, native 5.x:    best $best_native s   peak $mem_native KB    ($native_rows; check: $check)"
echo "btrutil convert PEVMSG.DAT ($records records) to native: $conv_s s, peak $conv_kb KB"
awk -v g="$best_native" -v s="$best_own" -v a="$mem_own" -v b="$mem_native" -v r="$records" -v c="$conv_s" 'BEGIN {
  x = g / s
  printf "time ratio native : ours = %.2fx (goal 1.5x: %s)\n", x, x <= 1.5 ? "met" : "NOT met"
  printf "peak memory %d KB and %d KB (goal below 32 MB: %s)\n", a, b, (a < 32768 && b < 32768) ? "met" : "NOT met"
  if (c > 0) printf "convert throughput: %.0f records/s\n", r / c
}'
