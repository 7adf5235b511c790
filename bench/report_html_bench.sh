#!/usr/bin/env bash
# vuqboard report --html on a large board: the time to make the page (the whole command:
# the board's walks, /TIME's scan and the page) against the goal of under a second for
# 100,000 messages, beside the time of report --json (the same walks, no page), and the
# page's size.
#
#   bench/report_html_bench.sh [MESSAGES] [WORK_DIR]
#
# MESSAGES (default 100000) messages in a board made by mkboard in WORK_DIR (default a new
# folder under /tmp), cleaned once so that VUQBOARD.LOG has a line. RUNS (default 5)
# repeats each command: the figures give the best and the worst seconds. VUQBOARD=PATH and
# MKBOARD=PATH run programs already built; else the release preset is built (JOBS parallel
# jobs, default 4). The folder is removed at the end unless KEEP=1. Exit status 0 when the
# best time of the page is within the goal.
set -euo pipefail
messages=${1:-100000}
case $messages in ''|*[!0-9]*) echo "usage: $0 [MESSAGES] [WORK_DIR]" >&2; exit 2 ;; esac
cd "$(dirname "$0")/.."
if [ -z "${VUQBOARD:-}" ] || [ -z "${MKBOARD:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${JOBS:-4}" --target vuqboard mkboard >/dev/null
  VUQBOARD=${VUQBOARD:-$PWD/build/release/operator/vuqboard}
  MKBOARD=${MKBOARD:-$PWD/build/release/tool/mkboard}
fi
work=${2:-$(mktemp -d /tmp/vuq_report_bench_XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
goal=1.00

"$MKBOARD" "$work/board" --messages "$messages" --force >/dev/null
"$VUQBOARD" clean "$work/board" --quiet

# seconds COMMAND...: the wall-clock seconds of one run, two decimals.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# measure LABEL COMMAND...: RUNS runs; prints "LABEL best worst" and sets $best.
measure() {
  local label=$1 s all=()
  shift
  for ((i = 0; i < runs; i++)); do all+=("$(seconds "$@")"); done
  best=$(printf '%s\n' "${all[@]}" | sort -n | head -n 1)
  local worst
  worst=$(printf '%s\n' "${all[@]}" | sort -n | tail -n 1)
  printf '%-28s %8s s %8s s\n' "$label" "$best" "$worst"
}

page=$work/board.html
echo "vuqboard report on a board of $messages messages ($runs runs)"
printf '%-28s %10s %10s\n' "" "best" "worst"
measure "report --json (no page)" "$VUQBOARD" report "$work/board" --json
measure "report --html FILE" "$VUQBOARD" report "$work/board" --html "$page"
page_best=$best
bytes=$(stat -c %s "$page")
echo "page: $bytes bytes"
if awk -v s="$page_best" -v g="$goal" 'BEGIN { exit !(s <= g) }'; then
  echo "goal met: the page in $page_best s (goal: under $goal s)"
else
  echo "goal missed: the page in $page_best s (goal: under $goal s)"
  exit 1
fi
