#!/usr/bin/env bash
# Start-up benchmark: time from exec to the first screen fully painted (the
# sign-in card, drawn at its place on the screen), median of 10 cold launches
# of each program, one after the other in the same run, beside the floor: a
# bare WebKitGTK window loading one page from a custom scheme that draws the
# same blocks. Each is timed twice: with a HOME that earlier launches have
# filled, and with a fresh, empty HOME for every launch. The screen is read
# from the X server (bench/shell/paint_probe.cpp), so nothing is driven
# through WebDriver. Runs its own Xvfb, openbox, D-Bus session and keyring.
#   bench/shell/startup.sh BUILD_DIR [LABEL=OTHER_QUORVEX]...
# BUILD_DIR holds quorvex, bench/shell/paint-probe and bench/shell/floor-window;
# each LABEL=PATH adds another quorvex build to compare (an older one, say).
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
build="$(realpath "$1")"
shift
probe="$build/bench/shell/paint-probe"
runs="${RUNS:-10}"
work="$(mktemp -d /tmp/quorvex-startup-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
echo quorvex-bench | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
sleep 1
export NO_AT_BRIDGE=1

targets=("floor=$build/bench/shell/floor-window" "quorvex=$build/quorvex" "$@")
warm_home="$work/warm-home"
mkdir -p "$warm_home"

# The top edge of the 560 × 540 card on the screen: the bottom 540 px of the window.
card_top() {
  local name="$1" program="$2"
  HOME="$warm_home" "$program" >/dev/null 2>&1 &
  local pid=$!
  local top=""
  for _ in $(seq 100); do
    sleep 0.1
    local info
    info="$(xwininfo -name "$name" 2>/dev/null)" || continue
    local y h
    y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
    h="$(sed -n 's/.*Height: *//p' <<<"$info")"
    if [ "$h" -ge 540 ] && [ "$h" -lt 640 ] && grep -q IsViewable <<<"$info"; then top=$((y + h - 540)); fi
    [ -n "$top" ] && sleep 2 && break
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$top"
}

# Title bar, body, sign-in button, feature list, and outside the card (not a full-screen stage).
launch() {
  local top="$1" home="$2"
  shift 2
  local x=$(((1920 - 560) / 2))
  HOME="$home" "$probe" --timeout-ms 20000 \
    --expect "$((x + 120)),$((top + 19))=eef1f6" --expect "$((x + 100)),$((top + 100))=ffffff" \
    --expect "$((x + 80)),$((top + 222))=0d1117" --expect "$((x + 300)),$((top + 315))=f8fafd" \
    --differ "$((x - 30)),$((top + 270))=f4f6fb" -- "$@" 2>/dev/null
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR+1)/2]; else printf "%.1f\n", (a[NR/2]+a[NR/2+1])/2}'; }

declare -A tops
for target in "${targets[@]}"; do
  label="${target%%=*}" program="${target#*=}"
  name=Quorvex
  [ "$label" = floor ] && name=floor
  tops[$label]="$(card_top "$name" "$program")"
  [ -n "${tops[$label]}" ] || { echo "$label: its window never showed the card" >&2; exit 1; }
done

: >"$work/times"
for i in $(seq "$runs"); do
  for target in "${targets[@]}"; do
    label="${target%%=*}" program="${target#*=}"
    t="$(launch "${tops[$label]}" "$warm_home" "$program" || echo timeout)"
    echo "$label warm $t" >>"$work/times"
    fresh="$(mktemp -d "$work/fresh-XXXXXX")"
    t="$(launch "${tops[$label]}" "$fresh" "$program" || echo timeout)"
    echo "$label fresh $t" >>"$work/times"
    rm -rf "$fresh"
  done
done

echo "exec → first screen fully painted, median of $runs cold launches (ms); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
floor_warm="$(awk '$1 == "floor" && $2 == "warm" && $3 != "timeout" {print $3}' "$work/times" | median)"
floor_fresh="$(awk '$1 == "floor" && $2 == "fresh" && $3 != "timeout" {print $3}' "$work/times" | median)"
printf '%-12s %10s %10s %8s %8s\n' program "HOME kept" "fresh HOME" "÷floor" "÷floor"
for target in "${targets[@]}"; do
  label="${target%%=*}"
  warm="$(awk -v l="$label" '$1 == l && $2 == "warm" && $3 != "timeout" {print $3}' "$work/times" | median)"
  fresh="$(awk -v l="$label" '$1 == l && $2 == "fresh" && $3 != "timeout" {print $3}' "$work/times" | median)"
  timeouts="$(awk -v l="$label" '$1 == l && $3 == "timeout"' "$work/times" | wc -l)"
  printf '%-12s %10s %10s %8s %8s%s\n' "$label" "$warm" "$fresh" \
    "$(awk -v a="$warm" -v b="$floor_warm" 'BEGIN {printf "%.2f", a / b}')" \
    "$(awk -v a="$fresh" -v b="$floor_fresh" 'BEGIN {printf "%.2f", a / b}')" \
    "$([ "$timeouts" -gt 0 ] && echo "  ($timeouts timed out)")"
done
