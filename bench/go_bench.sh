#!/usr/bin/env bash
# /GO on generated boards of two sizes, side by side with the unordered floor
# (../shared/bench/floor.sql: one set-based statement writing the same records and both index
# tables in the order SQLite picks) and with the set-based statements that write exactly what
# /GO writes, in its order, and with a plain C++ loop on SQLite making the same inserts one
# call per row in /GO's order (bench/go_loop.cpp: what any program that makes a call per
# record pays; reported beside, no goal).
#
#   bench/go_bench.sh [SMALL [BIG]]        (default 100000 and 1000000 messages)
#
# Builds the release preset. Boards live in $BENCH_DIR/boardN (default a temporary folder);
# a folder that already holds PEVMHS.VIR (files or symbolic links to a shared board) is
# used as it is, else mkboard makes one: N messages of about 2 KB, as many history entries.
# Each of $RUNS runs (default 3, after one warm-up that fills the system's file cache) times
# /GO, the floor, the statements and the loop at both sizes, one after the other. Prints every time,
# the median and spread, and whether each goal holds: /GO within 2.0x of the floor and within
# 1.25x of the statements at both sizes; /GO's time growing from SMALL to BIG at most the
# statements' growth plus 1; /GO's peak anonymous memory below 32 MB at both. The ratios and
# the growths are judged run by run (the median of each run's own ratio): a shared machine's
# speed drifts over minutes, and the times of one run are taken seconds apart; the ratio of
# the medians is printed beside.
# Memory: /proc/PID/status is sampled every 10 ms while /GO runs; the peak of RssAnon is the
# process's own memory, the peak of RssFile the pages of files it maps (the board's files read
# through a memory map: the system's file cache, shared and reclaimable), VmHWM both together.
# /GO's and the loop's outputs must each hold the statements' rows (records, positions, both
# indexes with their duplicate tie-breakers), which the script checks after the last run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
small=${1:-100000}
big=${2:-1000000}
runs=${RUNS:-3}
work=${BENCH_DIR:-$(mktemp -d /tmp/vuq_go_bench_XXXXXX)}
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-5}" >/dev/null
tool=$root/build/release/tool/vuqmhsfx
mkboard=$root/build/release/tool/mkboard
loop=$root/build/release/bench/go_loop
export VUQ_SCREEN=none

# The statements, in one transaction. The selection is /GO's, in /GO's order: the messages
# of PEVMSG.DAT along key 2 whose flag 0x0200 is set (bit 1 of byte 210), then every
# message of PEVMHSM.DAT along key 0, each joined to its history entry in PEVMHS.DAT by
# message number (key 0, the first 4 bytes, stored big-endian in the index). Row n of that
# order gets position n, and its entry in key 1 (which allows duplicates) the tie-breaker a
# first session's n-th insert gets: 2^32 + n, also kept per record in rec.seqs.
sql_text() {
  local bytes
  bytes=$(for i in $(seq 0 255); do printf "(%d,x'%02X')," "$i" "$i"; done)
  cat <<SQL
ATTACH 'PEVMSG.DAT' AS m;
ATTACH 'PEVMHSM.DAT' AS hm;
ATTACH 'PEVMHS.DAT' AS h;
BEGIN;
CREATE TEMP TABLE byte(i INTEGER PRIMARY KEY, v BLOB);
INSERT INTO byte VALUES ${bytes%,};
CREATE TEMP TABLE sel(np INTEGER PRIMARY KEY, src INTEGER, ek BLOB, raw BLOB);
INSERT INTO sel(np, src, ek, raw)
  SELECT row_number() OVER (ORDER BY w.part, w.ek, w.dup), hk.pos, hk.ek, hk.raw
  FROM (SELECT 0 AS part, k.ek, k.dup,
               CAST(substr(r.data, 4, 1) || substr(r.data, 3, 1) || substr(r.data, 2, 1) ||
                    substr(r.data, 1, 1) AS BLOB) AS mek
          FROM m.k2 AS k JOIN m.rec AS r ON r.pos = k.pos
         WHERE (instr('0123456789ABCDEF', substr(hex(substr(r.data, 210, 1)), 2, 1)) - 1) & 2
        UNION ALL
        SELECT 1, k.ek, k.dup, k.ek FROM hm.k0 AS k) AS w
  JOIN h.k0 AS hk ON hk.ek = w.mek;
CREATE INDEX temp.sel_src ON sel(src);
INSERT INTO main.rec(pos, data, seqs)
  SELECT s.np, r.data, CAST(zeroblob(8) || b0.v || b1.v || b2.v || b3.v || x'01000000' AS BLOB)
  FROM sel AS s JOIN h.rec AS r ON r.pos = s.src
  JOIN byte AS b0 ON b0.i = s.np & 255 JOIN byte AS b1 ON b1.i = (s.np >> 8) & 255
  JOIN byte AS b2 ON b2.i = (s.np >> 16) & 255 JOIN byte AS b3 ON b3.i = (s.np >> 24) & 255
  ORDER BY s.np;
INSERT INTO main.k0(ek, dup, pos, raw) SELECT ek, 0, np, raw FROM sel ORDER BY ek;
INSERT INTO main.k1(ek, dup, pos, raw)
  SELECT k.ek, (1 << 32) | s.np, s.np, k.raw FROM h.k1 AS k JOIN sel AS s ON s.src = k.pos
  ORDER BY k.ek, k.dup;
COMMIT;
SQL
}
sql_file=$work/go_set.sql
sql_text >"$sql_file"
floor_file=$root/../shared/bench/floor.sql
[ -r "$floor_file" ] || { echo "go_bench: $floor_file is missing; put ../shared beside the clone" >&2; exit 2; }

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

# Runs /GO on a fresh copy of the template.
run_go() {
  (cd "$1" && cp PEVMHS.VIR VUQMHS.DAT && measured "$tool" /GO)
}

# Runs the statements into a fresh copy of the template; prints "seconds".
run_sql() {
  (cd "$1" && cp PEVMHS.VIR SQLOUT.DAT &&
   /usr/bin/time -f "%e" -o sql.time sqlite3 SQLOUT.DAT <"$sql_file" && tail -n 1 sql.time)
}

# Runs the loop into a fresh copy of the template; prints "seconds".
run_loop() {
  (cd "$1" && cp PEVMHS.VIR LOOPOUT.DAT &&
   /usr/bin/time -f "%e" -o loop.time "$loop" . LOOPOUT.DAT && tail -n 1 loop.time)
}

# Runs the unordered floor into a fresh copy of the template; prints "seconds".
run_floor() {
  (cd "$1" && cp PEVMHS.VIR FLOOR.DAT &&
   /usr/bin/time -f "%e" -o floor.time sqlite3 FLOOR.DAT <"$floor_file" && tail -n 1 floor.time &&
   rm -f FLOOR.DAT)
}

# Rows of one output file that the other lacks, over the record table and both indexes.
differing_rows() {
  sqlite3 "$1" "ATTACH '$2' AS q; SELECT
    (SELECT count(*) FROM (SELECT pos, data, seqs FROM main.rec EXCEPT SELECT pos, data, seqs FROM q.rec)) +
    (SELECT count(*) FROM (SELECT pos, data, seqs FROM q.rec EXCEPT SELECT pos, data, seqs FROM main.rec)) +
    (SELECT count(*) FROM (SELECT * FROM main.k0 EXCEPT SELECT * FROM q.k0)) +
    (SELECT count(*) FROM (SELECT * FROM q.k0 EXCEPT SELECT * FROM main.k0)) +
    (SELECT count(*) FROM (SELECT * FROM main.k1 EXCEPT SELECT * FROM q.k1)) +
    (SELECT count(*) FROM (SELECT * FROM q.k1 EXCEPT SELECT * FROM main.k1))" 2>&1 || true
}

for n in "$small" "$big"; do
  dir=$work/board$n
  if [ ! -e "$dir/PEVMHS.VIR" ]; then  # no board yet, or one cut short: made afresh
    "$mkboard" "$dir" --messages "$n" --history "$n" --text-size 2000 --force >/dev/null
  fi
done


run_go "$work/board$small" >/dev/null; run_sql "$work/board$small" >/dev/null  # warm-up
run_floor "$work/board$small" >/dev/null; run_loop "$work/board$small" >/dev/null
run_go "$work/board$big" >/dev/null; run_sql "$work/board$big" >/dev/null
run_floor "$work/board$big" >/dev/null; run_loop "$work/board$big" >/dev/null
declare -A go sql flo lop anon file hwm cpu pair fpair lpair
ggrowths=""; sgrowths=""; lgrowths=""
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
for r in $(seq 1 "$runs"); do
  for n in "$small" "$big"; do
    read -r g c a f h < <(run_go "$work/board$n")
    go[$n]+="$g "; cpu[$n]+="$c "
    anon[$n]=$(( ${anon[$n]:-0} > a ? ${anon[$n]:-0} : a ))
    file[$n]=$(( ${file[$n]:-0} > f ? ${file[$n]:-0} : f ))
    hwm[$n]=$(( ${hwm[$n]:-0} > h ? ${hwm[$n]:-0} : h ))
    read -r t < <(run_sql "$work/board$n")
    read -r fl < <(run_floor "$work/board$n")
    read -r lp < <(run_loop "$work/board$n")
    sql[$n]+="$t "; flo[$n]+="$fl "; lop[$n]+="$lp "
    pair[$n]+="$(ratio "$g" "$t") "; fpair[$n]+="$(ratio "$g" "$fl") "; lpair[$n]+="$(ratio "$g" "$lp") "
    echo "run $r, $n messages: /GO $g s (cpu $c s, peak anonymous $a KB, file-backed $f KB)," \
         "floor $fl s, statements $t s"
    echo "run $r, $n messages: loop $lp s (/GO : loop $(ratio "$g" "$lp")x)"
  done
  ggrowths+="$(echo "${go[$big]}" "${go[$small]}" | awk -v k="$r" '{printf "%.3f", $(k) / $(NF / 2 + k)}') "
  sgrowths+="$(echo "${sql[$big]}" "${sql[$small]}" | awk -v k="$r" '{printf "%.3f", $(k) / $(NF / 2 + k)}') "
  lgrowths+="$(echo "${lop[$big]}" "${lop[$small]}" | awk -v k="$r" '{printf "%.3f", $(k) / $(NF / 2 + k)}') "
done

verdict() { awk -v r="$1" -v g="$2" 'BEGIN {print (r <= g) ? "met" : "NOT met"}'; }
echo "boards in $work (messages of about 2 KB, as many history entries); $runs runs, median (min-max)"
fail=0
for n in "$small" "$big"; do
  rows=$(sqlite3 "$work/board$n/VUQMHS.DAT" "SELECT count(*) FROM rec")
  diff=$(differing_rows "$work/board$n/VUQMHS.DAT" "$work/board$n/SQLOUT.DAT")
  ldiff=$(differing_rows "$work/board$n/LOOPOUT.DAT" "$work/board$n/SQLOUT.DAT")
  l=$(echo "${lop[$n]}" | median)
  g=$(echo "${go[$n]}" | median); s=$(echo "${sql[$n]}" | median); fl=$(echo "${flo[$n]}" | median)
  sr=$(echo "${pair[$n]}" | median); fr=$(echo "${fpair[$n]}" | median)
  sok=$(verdict "$sr" 1.25); fok=$(verdict "$fr" 2.0)
  mok=$([ "${anon[$n]}" -lt 32768 ] && echo met || echo "NOT met")
  [ "$sok" = met ] && [ "$fok" = met ] && [ "$mok" = met ] || fail=1
  echo "$n messages ($rows entries written):"
  echo "  /GO         $(echo "${go[$n]}" | stats) s   (cpu $(echo "${cpu[$n]}" | stats) s)"
  echo "  floor       $(echo "${flo[$n]}" | stats) s"
  echo "  statements  $(echo "${sql[$n]}" | stats) s"
  echo "  loop        $(echo "${lop[$n]}" | stats) s"
  echo "  /GO : floor, run by run $(echo "${fpair[$n]}" | stats)x (goal <= 2.0x: $fok); of the medians $(ratio "$g" "$fl")x"
  echo "  /GO : statements, run by run $(echo "${pair[$n]}" | stats)x (goal <= 1.25x: $sok); of the medians $(ratio "$g" "$s")x"
  echo "  /GO : loop, run by run $(echo "${lpair[$n]}" | stats)x (reported, no goal); of the medians $(ratio "$g" "$l")x"
  echo "  /GO's peak anonymous memory ${anon[$n]} KB (goal below 32 MB: $mok); file-backed ${file[$n]} KB; VmHWM ${hwm[$n]} KB"
  if [ "$diff" != 0 ]; then echo "  WARNING: the two outputs differ ($diff rows)"; fail=1; fi
  if [ "$ldiff" != 0 ]; then echo "  WARNING: the loop's output differs from the statements' ($ldiff rows)"; fi
done
gg=$(echo "$ggrowths" | median); sg=$(echo "$sgrowths" | median)
gok=$(verdict "$gg" "$(awk -v s="$sg" 'BEGIN {print s + 1}')")
gs=$(echo "${go[$small]}" | median); gb=$(echo "${go[$big]}" | median)
cgrowth=$(ratio "$(echo "${cpu[$big]}" | median)" "$(echo "${cpu[$small]}" | median)")
echo "growth from $small to $big messages, run by run: /GO $(echo "$ggrowths" | stats)x," \
     "the statements $(echo "$sgrowths" | stats)x (goal: /GO at most the statements' + 1: $gok);" \
     "of the medians /GO $(ratio "$gb" "$gs")x, its cpu time ${cgrowth}x"
echo "growth from $small to $big messages, run by run: the loop $(echo "$lgrowths" | stats)x;" \
     "of the medians $(ratio "$(echo "${lop[$big]}" | median)" "$(echo "${lop[$small]}" | median)")x"
[ "$gok" = met ] && [ "$fail" = 0 ]
