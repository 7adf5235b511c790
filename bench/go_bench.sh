#!/usr/bin/env bash
# /GO on generated boards of two sizes, side by side with the set-based statements that
# write the same VUQMHS.DAT (its records and both index tables) straight in SQLite.
#
#   bench/go_bench.sh [SMALL [BIG]]        (default 100000 and 1000000 messages)
#
# Builds the release preset. Boards live in $BENCH_DIR/boardN (default a temporary folder);
# a folder that already holds PEVMHS.VIR (files or symbolic links to a shared board) is
# used as it is, else mkboard makes one: N messages of about 2 KB, as many history entries.
# Each of $RUNS runs (default 3, after one warm-up that fills the system's file cache) times
# /GO and the statements at both sizes, one after the other. Prints every time, the median
# and spread, and whether the goals hold: /GO within 2x of the statements at both sizes,
# /GO's time growing at most 11x from SMALL to BIG, peak memory (maximum resident set)
# below 32 MB at both. The ratios and the growth are judged run by run (the median of each
# run's own ratio): a shared machine's speed drifts over minutes, and the two times of one
# run are taken seconds apart; the ratio of the medians is printed beside. The two outputs
# must hold the same rows (records, positions, both indexes with their duplicate
# tie-breakers), which the script checks after the last run.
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

# Runs /GO on a fresh copy of the template; prints "seconds peak-KB cpu-seconds" (the
# processor time, user and system, which other work on the machine disturbs less).
run_go() {
  (cd "$1" && cp PEVMHS.VIR VUQMHS.DAT &&
   { /usr/bin/time -f "%e %M %U %S" -o go.time "$tool" /GO >/dev/null || [ $? -eq 1 ]; } &&
   tail -n 1 go.time | awk '{print $1, $2, $3 + $4}')
}

# Runs the statements into a fresh copy of the template; prints "seconds peak-KB".
run_sql() {
  (cd "$1" && cp PEVMHS.VIR SQLOUT.DAT &&
   /usr/bin/time -f "%e %M" -o sql.time sqlite3 SQLOUT.DAT <"$sql_file" && tail -n 1 sql.time)
}

# Rows of one output that the other lacks, over the record table and both indexes.
differing_rows() {
  sqlite3 "$1/VUQMHS.DAT" "ATTACH '$1/SQLOUT.DAT' AS q; SELECT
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

# Median and spread of a list of numbers: "median (min-max)".
stats() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {printf "%.2f (%.2f-%.2f)", (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2), v[1], v[NR]}'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

run_go "$work/board$small" >/dev/null; run_sql "$work/board$small" >/dev/null  # warm-up
run_go "$work/board$big" >/dev/null; run_sql "$work/board$big" >/dev/null
declare -A go sql mem cpu pair
growths=""
for r in $(seq 1 "$runs"); do
  for n in "$small" "$big"; do
    read -r g m c < <(run_go "$work/board$n")
    go[$n]+="$g "; cpu[$n]+="$c "; mem[$n]=$(( ${mem[$n]:-0} > m ? ${mem[$n]:-0} : m ))
    read -r t _ < <(run_sql "$work/board$n")
    sql[$n]+="$t "
    pair[$n]+="$(awk -v g="$g" -v s="$t" 'BEGIN {printf "%.3f", g / s}') "
    echo "run $r, $n messages: /GO $g s (cpu $c s), statements $t s, /GO peak $m KB"
  done
  growths+="$(echo "${go[$big]}" "${go[$small]}" | awk -v k="$r" '{printf "%.3f", $(k) / $(NF / 2 + k)}') "
done

echo "boards in $work (messages of about 2 KB, as many history entries); $runs runs, median (min-max)"
fail=0
for n in "$small" "$big"; do
  rows=$(sqlite3 "$work/board$n/VUQMHS.DAT" "SELECT count(*) FROM rec")
  diff=$(differing_rows "$work/board$n")
  g=$(echo "${go[$n]}" | median); s=$(echo "${sql[$n]}" | median)
  of_medians=$(awk -v g="$g" -v s="$s" 'BEGIN {printf "%.2f", g / s}')
  ratio=$(echo "${pair[$n]}" | median)
  ok=$(awk -v r="$ratio" 'BEGIN {print (r <= 2.0) ? "met" : "NOT met"}')
  [ "$ok" = met ] || fail=1
  echo "$n messages ($rows entries written):"
  echo "  /GO         $(echo "${go[$n]}" | stats) s   (cpu $(echo "${cpu[$n]}" | stats) s)   peak $(( mem[$n] )) KB"
  echo "  statements  $(echo "${sql[$n]}" | stats) s"
  echo "  ratio /GO : statements, run by run $(echo "${pair[$n]}" | stats)x (goal <= 2.0x: $ok); of the medians ${of_medians}x"
  if [ "$diff" != 0 ]; then echo "  WARNING: the two outputs differ ($diff rows)"; fail=1; fi
done
gs=$(echo "${go[$small]}" | median); gb=$(echo "${go[$big]}" | median)
of_medians=$(awk -v a="$gs" -v b="$gb" 'BEGIN {printf "%.1f", b / a}')
growth=$(echo "$growths" | median)
gok=$(awk -v g="$growth" 'BEGIN {print (g <= 11) ? "met" : "NOT met"}')
mok=$([ "${mem[$small]}" -lt 32768 ] && [ "${mem[$big]}" -lt 32768 ] && echo met || echo "NOT met")
cgrowth=$(awk -v a="$(echo "${cpu[$small]}" | median)" -v b="$(echo "${cpu[$big]}" | median)" 'BEGIN {printf "%.1f", b / a}')
sgrowth=$(awk -v a="$(echo "${sql[$small]}" | median)" -v b="$(echo "${sql[$big]}" | median)" 'BEGIN {printf "%.1f", b / a}')
echo "/GO's time from $small to $big messages grows, run by run, $(echo "$growths" | stats)x (goal <= 11x: $gok); of the medians ${of_medians}x, its cpu time ${cgrowth}x; the statements' time ${sgrowth}x"
echo "/GO's peak memory $(( mem[$small] )) KB and $(( mem[$big] )) KB (goal below 32 MB at both: $mok)"
[ "$gok" = met ] && [ "$mok" = met ] && [ "$fail" = 0 ]
