#!/usr/bin/env bash
# btrutil on a board's large files: stat, save, clone, load and convert, on the files in our
# own format and on native 5.x copies of them: seconds, records per second and peak memory,
# with the goal of a peak below 32 MB whatever the file's size.
#
#   bench/btrutil_bench.sh BOARD_DIR [WORK_DIR]
#
# BOARD_DIR holds the files (PEVMSG.DAT and PEVMHS.DAT; FILES="A.DAT B.DAT" picks others)
# and is only read. WORK_DIR (default a new folder under /tmp) gets the native copies (made
# with btrutil convert, which is the convert to native measured), the sequential files and
# the loaded files; what the run wrote there is removed at the end unless KEEP=1. RUNS
# (default 1) repeats every command: the figures give the best and the worst seconds and
# the highest peak. BTRUTIL=PATH runs a program already built; else the release preset is
# built (JOBS parallel jobs, default 4).
#
# Each load goes into a fresh clone of the file and is checked: the loaded file saved along
# key 0 must give the same sequential file as the original. A file the native format cannot
# hold (past the 4 GB that record addresses reach) is reported and its native rows skipped.
# Exit status 0 when every command ran and every check held.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BOARD_DIR [WORK_DIR]" >&2
  exit 2
fi
board=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
if [ -z "${BTRUTIL:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${JOBS:-4}" --target btrutil >/dev/null
  BTRUTIL=$PWD/build/release/operator/btrutil
fi
work=${2:-$(mktemp -d /tmp/vuq_btrutil_bench_XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
runs=${RUNS:-1}
files=${FILES:-"PEVMSG.DAT PEVMHS.DAT"}
goal_kb=32768
all_met=1
bad=0

records_of() {
  "$BTRUTIL" stat "$1" | sed -n 's/^Total Number of Records = //p'
}

# measure LABEL RECORDS PREPARE COMMAND...: runs PREPARE (untimed) then COMMAND, RUNS times;
# prints one row. RECORDS "-" leaves the rate out. Returns 1 when the command fails.
measure() {
  local label=$1 records=$2 prepare=$3
  shift 3
  local best="" worst="" peak=0 s kb
  for ((r = 1; r <= runs; r++)); do
    $prepare
    if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1; then
      printf "  %-18s FAILED: %s\n" "$label" "$(grep -v '^Command exited' "$work/out" | tail -n 1)"
      bad=1
      return 1
    fi
    read -r s kb < <(tail -n 1 "$work/time")
    best=$(awk -v a="$s" -v b="${best:-$s}" 'BEGIN { print (a < b ? a : b) }')
    worst=$(awk -v a="$s" -v b="${worst:-$s}" 'BEGIN { print (a > b ? a : b) }')
    peak=$((kb > peak ? kb : peak))
  done
  [ "$peak" -lt "$goal_kb" ] || all_met=0
  awk -v l="$label" -v b="$best" -v w="$worst" -v n="$records" -v p="$peak" -v g="$goal_kb" 'BEGIN {
    rate = (n == "-" || b <= 0) ? "-" : sprintf("%.0f", n / b)
    printf "  %-18s %8.2f %8.2f %12s %10d KB   %s\n", l, b, w, rate, p, (p < g ? "met" : "NOT met")
  }'
}

header() {
  echo "$1"
  printf "  %-18s %8s %8s %12s %13s   %s\n" command best_s worst_s records/s peak_RSS "goal < 32 MB"
}

# The commands on SOURCE (either format), its records N, in folder DIR.
rows() {
  local source=$1 n=$2 dir=$3 name
  name=$(basename "$source")
  mkdir -p "$dir"
  seq=$dir/$name.seq clone=$dir/clone-$name loaded=$dir/loaded-$name
  fresh_clone() { rm -f "$loaded"; "$BTRUTIL" clone "$loaded" "$source" >/dev/null; }
  no_clone() { rm -f "$clone"; }
  measure stat "$n" : "$BTRUTIL" stat "$source" || true
  measure save "$n" : "$BTRUTIL" save "$source" "$seq" || return 0
  measure clone - no_clone "$BTRUTIL" clone "$clone" "$source" || true
  rm -f "$clone"
  if measure load "$n" fresh_clone "$BTRUTIL" load "$seq" "$loaded"; then
    "$BTRUTIL" save "$loaded" "$dir/check.seq" >/dev/null
    if cmp -s "$seq" "$dir/check.seq"; then
      echo "                     (the loaded file saves to the same sequential file)"
    else
      echo "                     the loaded file does NOT save to the same sequential file"
      bad=1
    fi
    rm -f "$dir/check.seq"
  fi
  rm -f "$loaded"
}

# What a file's rows wrote, unless KEEP=1.
clean_up() {
  [ "${KEEP:-0}" = 1 ] || rm -rf "$work/own" "$work/native-rows" "$work/back" "$work/native"
}

echo "btrutil on $board ($runs run(s) each; work folder $work)"
echo "machine load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for f in $files; do
  [ -f "$board/$f" ] || { echo "$f: not in $board, skipped"; continue; }
  n=$(records_of "$board/$f")
  header "$f: $n records, $(stat -L -c %s "$board/$f") bytes, our format"
  rows "$board/$f" "$n" "$work/own"
  native=$work/native/$f
  mkdir -p "$work/native" "$work/back"
  to_native() { rm -f "$native"; }
  measure "convert to native" "$n" to_native "$BTRUTIL" convert "$board/$f" "$native" --to native || true
  if [ ! -f "$native" ]; then
    echo "$f, native 5.x: no copy (the convert above says why)"
    clean_up
    continue
  fi
  header "$f: $n records, $(stat -c %s "$native") bytes, native 5.x copy"
  rows "$native" "$n" "$work/native-rows"
  # The same records in the same order from both formats.
  if [ -f "$work/own/$f.seq" ] && [ -f "$work/native-rows/$f.seq" ]; then
    if cmp -s "$work/own/$f.seq" "$work/native-rows/$f.seq"; then
      echo "                     (save gives the same sequential file from both formats)"
    else
      echo "                     save does NOT give the same sequential file from both formats"
      bad=1
    fi
  fi
  back=$work/back/$f
  to_own() { rm -f "$back"; }
  measure "convert to sqlite" "$n" to_own "$BTRUTIL" convert "$native" "$back" --to sqlite || true
  clean_up
done
echo "machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$all_met" = 1 ]; then
  echo "peak RSS below 32 MB for every command: goal met"
else
  echo "peak RSS below 32 MB for every command: goal NOT met"
fi
[ "${KEEP:-0}" = 1 ] || rm -rf "$work/native" "$work/back" "$work/time" "$work/out"
[ "${KEEP:-0}" = 1 ] || [ -n "${2:-}" ] || rmdir "$work" 2>/dev/null || true
exit $bad
