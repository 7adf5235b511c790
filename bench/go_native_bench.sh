#!/usr/bin/env bash
# /GO on a board of native 5.x files beside /GO on the same board in our own format, in one
# run: time (the native run includes opening the native files and writing VUQMHS.DAT back
# in native format), peak anonymous memory, and btrutil convert's throughput.
#
#   bench/go_native_bench.sh [MESSAGES]        (default 100000)
#
# Builds the release preset, generates a board of MESSAGES messages of about 2 KB each with
# as many history entries under $BENCH_DIR (default a temporary directory), converts each
# of its files to native format with `btrutil convert`, then runs /GO on both boards ROUNDS
# times (default 5), alternating, and prints each pair's ratio (native ÷ ours) with their
# median and range, and the goals: native within 1.3x of ours, peak anonymous memory below
# 32 MB (sampled in one more run of each, apart from the timed ones).
# With OLD_TOOL set to another build's vuqmhsfx, each round also runs it on the native
# board, and each round's new ÷ old ratio is printed too.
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

rounds=${ROUNDS:-5}
old_tool=${OLD_TOOL:-}
run_go_with() {  # tool folder: "seconds peak-KB"
  (cd "$2" && cp PEVMHS.VIR VUQMHS.DAT &&
   /usr/bin/time -f "%e %M" -o go.time "$1" /GO >/dev/null || true; tail -n 1 go.time)
}
ratios=(); old_ratios=()
for round in $(seq "$rounds"); do
  read -r t_own _ < <(run_go "$own")
  read -r t_native _ < <(run_go "$native")
  r=$(awk -v a="$t_native" -v b="$t_own" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$r")
  line="round $round: ours $t_own s, native $t_native s, native/ours $r"
  if [ -n "$old_tool" ]; then
    read -r t_old m < <(run_go_with "$old_tool" "$native")
    o=$(awk -v a="$t_native" -v b="$t_old" 'BEGIN { printf "%.3f", a / b }')
    old_ratios+=("$o")
    line="$line; old build native $t_old s, new/old $o"
  fi
  echo "$line"
done
summary() {  # ratios...: "median M (min A, max B)"
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.3f (min %.3f, max %.3f)", m, v[1], v[NR] }'
}
ratio_median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
# Peak memory, measured apart from the timed rounds (sampling disturbs the time): anonymous
# memory is the goal's; the pages of mapped board files are the system's file cache.
# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"
mem_of() {  # folder: "anon-KB file-KB"
  (cd "$1" && cp PEVMHS.VIR VUQMHS.DAT && measured "$tool" /GO | awk '{print $3, $4}')
}
read -r mem_own file_own < <(mem_of "$own")
read -r mem_native file_native < <(mem_of "$native")
"$btrutil" check "$native/VUQMHS.DAT" >/dev/null && check=sound || check="NOT sound"
own_rows=$("$btrutil" stat "$own/VUQMHS.DAT" | grep -i 'records' | head -1)
native_rows=$("$btrutil" stat "$native/VUQMHS.DAT" | grep -i 'records' | head -1)

echo "boards in $work ($n messages of about 2 KB, as many history entries)"
echo "/GO peak anonymous memory: ours $mem_own KB, native $mem_native KB (file-backed: $file_own KB, $file_native KB); VUQMHS.DAT ($own_rows) and ($native_rows; check: $check)"
echo "btrutil convert PEVMSG.DAT ($records records) to native: $conv_s s, peak $conv_kb KB"
echo "native/ours per pair over $rounds rounds: $(summary "${ratios[@]}")"
[ -n "$old_tool" ] && echo "new/old build on the native board per round: $(summary "${old_ratios[@]}")"
awk -v x="$ratio_median" -v a="$mem_own" -v b="$mem_native" 'BEGIN {
  printf "goal native within 1.3x of ours (median pair): %s\n", x <= 1.3 ? "met" : "NOT met"
  printf "goal peak anonymous memory below 32 MB: %s\n", (a < 32768 && b < 32768) ? "met" : "NOT met"
}'
