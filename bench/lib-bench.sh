# shellcheck shell=bash
# A library, sourced by the benchmark's scripts (bench/*.sh): what their
# tables are made of.

# median VALUE...: the middle one, or the mean of the middle two.
median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# verdict VALUE OP LIMIT: PASS or FAIL, OP one of < <= >= >.
verdict() {
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
        if (op == "<") ok = v < l; else if (op == "<=") ok = v <= l
        else if (op == ">=") ok = v >= l; else if (op == ">") ok = v > l
        else { print "verdict: unknown comparison " op > "/dev/stderr"; exit 2 }
        print ok ? "PASS" : "FAIL" }'
}

# cpu_ticks PID: utime + stime of a process, in clock ticks (getconf
# CLK_TCK a second). The name in brackets may hold blanks, so the fields are
# counted from after it.
cpu_ticks() {
    local s f
    s=$(< "/proc/$1/stat")
    s=${s##*) }
    read -r -a f <<< "$s"
    echo $((f[11] + f[12]))
}
