#!/usr/bin/env bash
# btrutil on a board's large files: stat, save, clone, load and convert, on the files in our
# own format and on native 5.x copies of them: seconds, records per second and peak memory
# (anonymous, and file-backed: the pages of the files the program maps, which are the
# system's page cache), with the goal of an anonymous peak below 32 MB whatever the file's
# size, and the speed goals: load within 2x of save, save within 2x of a sqlite3 read of
# the same rows (along key 0), convert both ways at 150,000 records per second or more.
#
#   bench/btrutil_bench.sh BOARD_DIR [WORK_DIR]
#
# BOARD_DIR holds the files (PEVMSG.DAT and PEVMHS.DAT; FILES="A.DAT B.DAT" picks others)
# and is only read. WORK_DIR (default a new folder under /tmp) gets the native copies (made
# with btrutil convert, which is the convert to native measured), the sequential files and
# the loaded files; what the run wrote there is removed at the end unless KEEP=1. RUNS
# (default 1) repeats every command: the figures give the best and the worst seconds and
# the highest peaks. BTRUTIL=PATH runs a program already built; else the release preset is
# built (JOBS parallel jobs, default 4). BASE=PATH (another build of btrutil, an older one)
# runs it beside, interleaved run by run on the same files, and prints the per-pair ratio
# of the seconds (this build's : BASE's; median, lowest, highest).
#
# Each load goes into a fresh clone of the file and is checked: the loaded file saved along
# key 0 must give the same sequential file as the original. A file the native format cannot
# hold (past the 4 GB that record addresses reach) is reported and its native rows skipped.
# Exit status 0 when every command ran and every check held (the goals are reported).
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

# run_sampled COMMAND...: runs it with output to $work/out, its memory sampled from
# /proc every 10 ms, after a sync (so that a run does not pay for the writes of the one
# before); sets secs, anon_kb and file_kb (peaks). Returns the command's status.
run_sampled() {
  local start end status=0 a f
  sync  # what an earlier run wrote is on disk before this one starts (untimed)
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>&1 &
  local pid=$!
  anon_kb=0 file_kb=0
  while [ -r "/proc/$pid/status" ]; do
    read -r a f < <(awk '/^RssAnon:/ {a = $2} /^RssFile:/ {f = $2} END {print a + 0, f + 0}' \
      "/proc/$pid/status" 2>/dev/null || echo "0 0")
    [ "$a" -gt "$anon_kb" ] && anon_kb=$a
    [ "$f" -gt "$file_kb" ] && file_kb=$f
    grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null && break
    sleep 0.01
  done
  wait "$pid" || status=$?
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  return $status
}

# shellcheck source=bench/measure.sh
source bench/measure.sh  # stats: median, lowest and highest of a list of numbers

declare -A best_of  # label -> best seconds of this build, for the goals

# measure LABEL RECORDS PREPARE COMMAND...: runs PREPARE (untimed) then COMMAND, RUNS times
# (with BASE, each time also PREPARE then COMMAND with BASE's program, interleaved); prints
# one row. RECORDS "-" leaves the rate out. Returns 1 when the command fails.
measure() {
  local label=$1 records=$2 prepare=$3
  shift 3
  local best="" worst="" anon=0 file=0 ratios="" r
  for ((r = 1; r <= runs; r++)); do
    local theirs=""
    if [ -n "${BASE:-}" ]; then  # BASE first, so that what a run leaves is this build's
      $prepare
      local -a old=("$@")
      old[0]=$BASE
      run_sampled "${old[@]}" && theirs=$secs
    fi
    $prepare
    if ! run_sampled "$@"; then
      printf "  %-18s FAILED: %s\n" "$label" "$(tail -n 1 "$work/out")"
      bad=1
      return 1
    fi
    best=$(awk -v a="$secs" -v b="${best:-$secs}" 'BEGIN { print (a < b ? a : b) }')
    worst=$(awk -v a="$secs" -v b="${worst:-$secs}" 'BEGIN { print (a > b ? a : b) }')
    anon=$((anon_kb > anon ? anon_kb : anon))
    file=$((file_kb > file ? file_kb : file))
    [ -z "$theirs" ] ||
      ratios+="$(awk -v a="$secs" -v b="$theirs" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }') "
  done
  best_of[$label]=$best
  [ "$anon" -lt "$goal_kb" ] || all_met=0
  awk -v l="$label" -v b="$best" -v w="$worst" -v n="$records" -v p="$anon" -v f="$file" \
    -v g="$goal_kb" 'BEGIN {
    rate = (n == "-" || b <= 0) ? "-" : sprintf("%.0f", n / b)
    printf "  %-18s %8.2f %8.2f %12s %9d KB %9d KB   %s\n", l, b, w, rate, p, f, (p < g ? "met" : "NOT met")
  }'
  if [ -n "$ratios" ]; then
    echo "                     against BASE, run by run: $(echo "$ratios" | stats)x"
  fi
}

# goal TEXT VALUE OP LIMIT: prints whether VALUE OP LIMIT holds (OP "<=" or ">=").
goal() {
  awk -v t="$1" -v v="$2" -v o="$3" -v l="$4" 'BEGIN {
    ok = (o == "<=") ? (v <= l) : (v >= l)
    printf "  goal: %-58s %10.2f %s %-8s %s\n", t, v, o, l, (ok ? "met" : "NOT met")
  }'
}

header() {
  echo "$1"
  printf "  %-18s %8s %8s %12s %12s %12s   %s\n" command best_s worst_s records/s peak_anon peak_file "goal anon < 32 MB"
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
  if [ "$dir" = "$work/own" ] && command -v sqlite3 >/dev/null; then
    # The floor of save: SQLite reading every record along key 0 (each one whole).
    local saved_base=${BASE:-}
    BASE=""
    measure "sqlite3 read" "$n" : sqlite3 "$source" \
      "SELECT max(r.data) IS NULL, count(*) FROM k0 JOIN rec AS r ON r.pos = k0.pos" || true
    BASE=$saved_base
  fi
  no_seq() { rm -f "$seq"; }
  measure save "$n" no_seq "$BTRUTIL" save "$source" "$seq" || return 0
  [ "$dir" != "$work/own" ] || best_of[own save]=${best_of[save]}
  measure clone - no_clone "$BTRUTIL" clone "$clone" "$source" || true
  rm -f "$clone"
  if measure load "$n" fresh_clone "$BTRUTIL" load "$seq" "$loaded"; then
    [ "$dir" != "$work/own" ] || best_of[own load]=${best_of[load]}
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
  echo "$f: the goals (this build's best seconds)"
  if [ -n "${best_of[own save]:-}" ] && [ -n "${best_of[own load]:-}" ]; then
    goal "load : save, our format" "$(awk -v a="${best_of[own load]}" -v b="${best_of[own save]}" 'BEGIN { print a / b }')" "<=" 2
  fi
  if [ -n "${best_of[sqlite3 read]:-}" ] && [ -n "${best_of[own save]:-}" ]; then
    goal "save : sqlite3 read of the same rows" "$(awk -v a="${best_of[own save]}" -v b="${best_of[sqlite3 read]}" 'BEGIN { print a / b }')" "<=" 2
  fi
  for c in "convert to native" "convert to sqlite"; do
    [ -n "${best_of[$c]:-}" ] || continue
    goal "$c, records per second" "$(awk -v n="$n" -v b="${best_of[$c]}" 'BEGIN { print n / b }')" ">=" 150000
  done
  clean_up
done
echo "machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$all_met" = 1 ]; then
  echo "peak anonymous memory below 32 MB for every command: goal met"
else
  echo "peak anonymous memory below 32 MB for every command: goal NOT met"
fi
[ "${KEEP:-0}" = 1 ] || rm -rf "$work/native" "$work/back" "$work/time" "$work/out"
[ "${KEEP:-0}" = 1 ] || [ -n "${2:-}" ] || rmdir "$work" 2>/dev/null || true
exit $bad
