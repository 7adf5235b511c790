#!/usr/bin/env bash
# /GO on generated boards: time beside the same selection done as one set-based SQL
# statement over the same files, and peak memory (maximum resident set) at two sizes.
#
#   bench/go_bench.sh [MESSAGES]        (default 100000; the small board has a tenth)
#
# Builds the release preset, generates boards of MESSAGES messages of about 2 KB each with
# as many history entries (and one of a tenth of that size) under $BENCH_DIR (default a
# temporary directory), then prints the figures and whether the goals hold: /GO within 3x
# of the SQL statement, peak memory below 32 MB and within 10 % between the two sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
big=${1:-100000}
small=$((big / 10))
work=${BENCH_DIR:-$(mktemp -d /tmp/vuq_go_bench_XXXXXX)}
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
tool=$root/build/release/tool/vuqmhsfx
mkboard=$root/build/release/tool/mkboard
export VUQ_SCREEN=none

# Runs /GO on a fresh copy of the template; prints "seconds peak-KB".
run_go() {
  (cd "$1" && cp PEVMHS.VIR VUQMHS.DAT &&
   /usr/bin/time -f "%e %M" -o go.time "$tool" /GO >/dev/null || true; tail -n 1 go.time)
}

# The same selection as one INSERT ... SELECT in the sqlite3 shell: the history entries
# whose key is the number of a PEVMSG.DAT record with flag 0x0200 (bit 1 of byte 209) or
# of any PEVMHSM.DAT record, copied into a fresh copy of the template. Prints seconds.
run_sql() {
  (cd "$1" && cp PEVMHS.VIR SQLOUT.DAT && sqlite3 SQLOUT.DAT <<'SQL' | awk '/Run Time/ {print $4}'
ATTACH 'PEVMSG.DAT' AS m;
ATTACH 'PEVMHSM.DAT' AS hm;
ATTACH 'PEVMHS.DAT' AS h;
.timer on
INSERT INTO main.rec(pos, data, seqs)
  SELECT r.pos, r.data, r.seqs FROM h.k0 AS k JOIN h.rec AS r ON r.pos = k.pos
  WHERE k.raw IN (SELECT substr(data, 1, 4) FROM m.rec
                  WHERE (instr('0123456789ABCDEF', substr(hex(substr(data, 210, 1)), 2, 1)) - 1) & 2)
     OR k.raw IN (SELECT substr(data, 1, 4) FROM hm.rec);
SQL
  )
}

# Record count and total bytes of a file's records, read straight from its SQLite tables.
summary() { sqlite3 "$1" "SELECT count(*) || ' records, ' || total(length(data)) || ' bytes' FROM rec"; }

for n in "$small" "$big"; do
  dir=$work/board$n
  if [ ! -f "$dir/PEVMHS.VIR" ]; then  # no board yet, or one cut short: made afresh
    "$mkboard" "$dir" --messages "$n" --history "$n" --text-size 2000 --force >/dev/null
  fi
done

read -r go_small mem_small < <(run_go "$work/board$small")
read -r go_big mem_big < <(run_go "$work/board$big")
sql_big=$(run_sql "$work/board$big")
go_rows=$(summary "$work/board$big/VUQMHS.DAT")
sql_rows=$(summary "$work/board$big/SQLOUT.DAT")

echo "boards in $work (messages of about 2 KB, as many history entries)"
echo "/GO, $big messages:            $go_big s   peak $mem_big KB   -> $go_rows"
echo "INSERT ... SELECT, same files:  $sql_big s   -> $sql_rows"
echo "/GO, $small messages:             $go_small s   peak $mem_small KB"
awk -v g="$go_big" -v s="$sql_big" -v a="$mem_small" -v b="$mem_big" 'BEGIN {
  r = g / s; d = (b > a ? b - a : a - b) / a * 100
  printf "time ratio /GO : SQL = %.1fx (goal 3x: %s)\n", r, r <= 3 ? "met" : "NOT met"
  printf "peak memory %d KB and %d KB, %.1f %% apart (goal below 32 MB and within 10 %%: %s)\n",
         a, b, d, (a < 32768 && b < 32768 && d <= 10) ? "met" : "NOT met"
}'
[ "$go_rows" = "$sql_rows" ] || echo "WARNING: /GO and the SQL statement selected different records"
