# shellcheck shell=bash
# A library, sourced by scripts/package.sh, scripts/fresh-install.sh and
# bench/run.sh: a display of our own without a screen, and the answers to
# ZORVA's first-start box on it. Needs xvfb and xdotool (setup.sh package or
# bench).

# start_xvfb FOLDER [SCREEN]: starts Xvfb on a free display, with one screen
# of SCREEN (default 1024x768x24) and its log in FOLDER; sets display (its
# number) and xvfb (its process), which the caller ends. Fails, and ends it
# again, when it does not come up.
start_xvfb() {
    # -noreset: every program that leaves would otherwise reset the server,
    # and one that comes just then is turned away.
    Xvfb -displayfd 3 -noreset -screen 0 "${2:-1024x768x24}" -nolisten tcp 3> "$1/display" \
        2> "$1/xvfb.log" &
    # shellcheck disable=SC2034 # the caller's clean-up ends it
    xvfb=$!
    for _ in $(seq 100); do
        kill -0 "$xvfb" 2> /dev/null || break
        # Xvfb writes its number once it takes clients; the file may not
        # even be there yet.
        display=$(cat "$1/display" 2> /dev/null || true)
        [[ -n "$display" ]] && DISPLAY=":$display" xdotool getmouselocation > /dev/null 2>&1 &&
            return 0
        sleep 0.1
    done
    echo "Xvfb did not start: $(cat "$1/xvfb.log")" >&2
    kill "$xvfb" 2> /dev/null || true
    wait "$xvfb" 2> /dev/null || true
    xvfb=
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
