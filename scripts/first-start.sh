# shellcheck shell=bash
# Sourced by package.sh and fresh-install.sh: a display of our own without a
# screen, and ZORVA's first start on it.

# start_xvfb FOLDER: starts Xvfb on a free display, its log in FOLDER; sets
# display (its number) and xvfb (its process). Fails when it does not come up.
start_xvfb() {
    # -noreset: every program that leaves would otherwise reset the server,
    # and one that comes just then is turned away.
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3> "$1/display" \
        2> "$1/xvfb.log" &
    # shellcheck disable=SC2034 # the caller's clean-up ends it
    xvfb=$!
    for _ in $(seq 100); do
        display=$(cat "$1/display")
        [[ -n "$display" ]] && DISPLAY=":$display" xdotool getmouselocation > /dev/null 2>&1 &&
            return 0
        sleep 0.1
    done
    echo "Xvfb did not start: $(cat "$1/xvfb.log")" >&2
    return 1
}

# answer_until_written PROCESS FILE: the first start tells in a box that the
# configuration is missing and writes FILE once the box is answered; presses
# Enter until FILE is there. Fails when PROCESS ends first or after 30 s.
answer_until_written() {
    local started=$SECONDS
    until [[ -f "$2" ]]; do
        kill -0 "$1" 2> /dev/null || return 1
        ((SECONDS - started <= 30)) || return 1
        DISPLAY=":$display" xdotool key Return 2> /dev/null || true
        sleep 0.5
    done
}
