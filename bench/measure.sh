# Sourced by the benchmarks: a command's time and peak memory, sampled from /proc.
#
# Runs a command, sampling its memory; prints "seconds cpu-seconds anon-KB file-KB hwm-KB"
# (peaks; the processor time, user and system, which other work on the machine disturbs less).
measured() {
  /usr/bin/time -f "%e %U %S" -o measured.time "$@" >/dev/null &
  local tpid=$! pid="" anon=0 file=0 hwm=0 a f h
  while kill -0 "$tpid" 2>/dev/null; do
    [ -n "$pid" ] || pid=$(cat "/proc/$tpid/task/$tpid/children" 2>/dev/null | awk '{print $1}')
    if [ -n "$pid" ]; then
      read -r a f h < <(awk '/^RssAnon/ {a=$2} /^RssFile/ {f=$2} /^VmHWM/ {h=$2}
                             END {print a+0, f+0, h+0}' "/proc/$pid/status" 2>/dev/null || echo 0 0 0)
      [ "${a:-0}" -gt "$anon" ] && anon=$a; [ "${f:-0}" -gt "$file" ] && file=$f
      [ "${h:-0}" -gt "$hwm" ] && hwm=$h
    fi
    sleep 0.01
  done
  wait "$tpid" || [ $? -eq 1 ]  # /GO's status 1: the board needed repairs
  tail -n 1 measured.time | awk -v a="$anon" -v f="$file" -v h="$hwm" '{print $1, $2 + $3, a, f, h}'
}

# Median and spread of a list of numbers: "median (min-max)"; the median alone.
stats() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {printf "%.2f (%.2f-%.2f)", (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2), v[1], v[NR]}'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
