# Shared by the scripts in tools/ that drive and watch the programs' real windows on a virtual
# X display. Source it; it needs Xvfb, xdotool and ImageMagick (./scripts/setup.sh test installs them).

# The programs as ./scripts/build.sh builds them into FOLDER (default build).
updater_path() { echo "$root/${1:-build}/HalvornFirmwareUpdater_artefacts/RelWithDebInfo/Halvorn Firmware Updater"; }
demo_path()    { echo "$root/${1:-build}/HalvornFirmwareUpdaterDemo_artefacts/RelWithDebInfo/Halvorn Firmware Updater Demo"; }

# Starts an Xvfb of its own and exports DISPLAY: on $XVFB_DISPLAY when that is set, otherwise on
# the first free display from :90 on. Never :0, which is where a program with DISPLAY unset
# would look, so a test of "no display" stays one. Stops the script with a clear message when no
# server starts. The caller stops it with stop_xvfb.
start_xvfb()
{
    local candidates number
    if [ -n "${XVFB_DISPLAY:-}" ]; then
        candidates=("${XVFB_DISPLAY#:}")
    else
        mapfile -t candidates < <(seq 90 189)
    fi

    for number in "${candidates[@]}"; do
        # A server started with -displayfd leaves a socket but no lock file.
        if [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; then
            [ -n "${XVFB_DISPLAY:-}" ] && { echo "Display $XVFB_DISPLAY is in use; choose another with XVFB_DISPLAY=:N, or leave it unset" >&2; exit 1; }
            continue
        fi
        try_xvfb "$number" && { export DISPLAY=":$number"; return 0; }
        # Another server took it in the meantime: try the next one. Any other failure is the
        # server's own, and the next display would fail the same way.
        [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
    done

    echo "Xvfb did not start${XVFB_DISPLAY:+ on $XVFB_DISPLAY}: no display for the window tests" >&2
    exit 1
}

# Starts Xvfb on display NUMBER and waits until it accepts clients (it then writes the number
# to -displayfd); false when it ends first, as it does when another server took the display.
try_xvfb()
{
    local number_file written=""
    number_file="$(mktemp)"
    Xvfb ":$1" -displayfd 3 -screen 0 1280x1024x24 -wr -nolisten tcp 3> "$number_file" > /dev/null 2>&1 &
    xvfb_pid=$!

    for _ in $(seq 200); do
        written="$(head -n 1 "$number_file")"
        [ -n "$written" ] || ! kill -0 "$xvfb_pid" 2> /dev/null && break
        sleep 0.05
    done
    rm -f "$number_file"

    [ -n "$written" ] && return 0
    stop_process xvfb_pid
    return 1
}

# Ends the process whose id the variable named VAR holds, if any, and empties the variable.
stop_process()
{
    local pid="${!1:-}"

    if [ -n "$pid" ]; then
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    fi

    printf -v "$1" '%s' ""
}

stop_xvfb() { stop_process xvfb_pid; }

# The id of the visible window titled exactly TITLE, or nothing.
find_window()
{
    local pattern
    pattern="$(printf '%s' "$1" | sed 's/[][().*^$+?{}|\\]/\\&/g')"
    { xdotool search --onlyvisible --name "^$pattern\$" 2> /dev/null || true; } | head -n 1
}

# Waits up to SECONDS for a visible window titled exactly TITLE and prints its id.
wait_for_window()
{
    local title="$1" seconds="$2" id
    local end=$((SECONDS + seconds))

    while [ $SECONDS -le $end ]; do
        id="$(find_window "$title")"
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done

    echo "No window \"$title\" after $seconds s" >&2
    return 1
}

# "X Y" of a window's top-left corner on the screen.
window_position() { xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}'; }

# "WIDTHxHEIGHT+X+Y" of a window on the screen.
window_rect()
{
    xdotool getwindowgeometry --shell "$1" \
        | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{printf "%dx%d+%d+%d\n", w, h, x, y}'
}

# "#RRGGBB" of the pixel at (X, Y) inside a window.
pixel() { import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\{6\}'; }

# Evaluates an ImageMagick fx expression over a region WxH+X+Y of a window; prints 1 or 0.
region_test() { import -window "$1" -crop "$2" +repage -format "%[fx:$3]" info:; }

# Waits up to SECONDS until region_test WINDOW REGION EXPRESSION gives 1.
wait_for_region()
{
    local window="$1" region="$2" expression="$3" seconds="$4"
    local end=$((SECONDS + seconds))

    while [ $SECONDS -le $end ]; do
        [ "$(region_test "$window" "$region" "$expression" 2> /dev/null)" = "1" ] && return 0
        sleep 0.2
    done

    echo "Region $region of window $window did not show \"$expression\" after $seconds s" >&2
    return 1
}

# A real pointer click at (X, Y) inside a window; the pointer then leaves, so that no hover
# face shows in a later screenshot.
click_in_window()
{
    local position
    position=($(window_position "$1"))
    xdotool mousemove --sync $((position[0] + $2)) $((position[1] + $3)) click 1
    xdotool mousemove --sync 0 0
}

# Gives a window the keyboard focus and types KEY (an xdotool key name) into it.
key_in_window()
{
    xdotool windowfocus --sync "$1"
    xdotool key "$2"
}

# Screenshot of one window.
shoot_window() { import -window "$1" "$2"; }

# Screenshot of the smallest part of the screen that holds all the given windows.
shoot_windows()
{
    local file="$1"; shift
    local left=100000 top=100000 right=0 bottom=0 id w h x y

    for id in "$@"; do
        IFS='x+' read -r w h x y <<< "$(window_rect "$id")"
        left=$((x < left ? x : left)); top=$((y < top ? y : top))
        right=$((x + w > right ? x + w : right)); bottom=$((y + h > bottom ? y + h : bottom))
    done

    import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$file"
}

# Waits up to SECONDS until two regions WxH+X+Y of a window hold the same pixels.
wait_for_same_regions()
{
    local window="$1" first="$2" second="$3" seconds="$4"
    local end=$((SECONDS + seconds))

    while [ $SECONDS -le $end ]; do
        if import -window "$window" png:- \
               | convert - \( -clone 0 -crop "$first" +repage \) \( -clone 0 -crop "$second" +repage \) \
                         -delete 0 -metric AE -compare -format "%[distortion]" info: 2> /dev/null | grep -qx 0; then
            return 0
        fi
        sleep 0.2
    done

    echo "Regions $first and $second of window $window still differ after $seconds s" >&2
    return 1
}
