#!/usr/bin/env bash
# Start-up benchmark: time from exec to the first screen fully painted, median
# of 10 cold launches of each program, one after the other in the same run,
# beside the floor: a bare WebKitGTK window loading one page from a custom
# scheme that draws the blocks of the sign-in card. Three starts:
#   floor       the bare window;
#   floor-sw    the same with GL turned off, as the application turns it off
#               (WebKit's default emulates GL on the processor when there is
#               no GPU);
#   quorvex     no token stored: the sign-in card, drawn at its place;
#   quorvex+in  signed in (a token in the Secret Service): the maximised
#               workspace with the last note shown in the editor and the
#               preview, or, with a fresh HOME (nothing remembered), the
#               workspace on its example notes.
# Each is timed with a HOME that earlier launches have filled and with a fresh,
# empty HOME for every launch, in turn (which of the two goes first alternates
# from round to round). The screen is read from the X server
# (bench/shell/paint_probe.cpp), so nothing is driven through WebDriver while
# timing; the probe waits for each launch's web and network processes to end
# before the next launch, and also reports the processor time of all of them
# and the shared libraries the application had mapped at that first screen.
# Runs its own Xvfb, openbox, two D-Bus sessions with a keyring each (one
# empty, one holding the token).
#   bench/shell/startup.sh BUILD_DIR [LABEL=OTHER_QUORVEX]...
# BUILD_DIR holds quorvex, bench/shell/paint-probe and bench/shell/floor-window;
# each LABEL=PATH adds another quorvex build to compare (an older one, say).
# The signed-in start is prepared once through WebDriver, which needs BUILD_DIR
# to be an automation build (as scripts/test builds it); without one it is left out.
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
here="$(cd "$(dirname "$0")" && pwd)"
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
export NO_AT_BRIDGE=1

# The sign-in start's session bus has a keyring that holds nothing; the
# signed-in start gets a bus of its own whose keyring holds the token.
# Each keyring keeps its files in a folder of its own.
mkdir -p "$work/keyring-empty" "$work/keyring-token"
echo quorvex-bench | HOME="$work/keyring-empty" gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>&1 &
pids+=($!)
signed_bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=4 4>"$work/bus-pid")"
pids+=("$(cat "$work/bus-pid")")
echo quorvex-bench | DBUS_SESSION_BUS_ADDRESS="$signed_bus" HOME="$work/keyring-token" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
sleep 1

warm_home="$work/warm-home"
signed_home="$work/signed-home"
mkdir -p "$warm_home" "$signed_home"

# The notes folder of the signed-in start: one note whose lines of full blocks
# are drawn solid in the editor and in the preview.
notes="$work/notes"
mkdir -p "$notes"
git init -q -b main "$notes"
printf '# 基准\n\n%s\n\n%s\n' "$(printf '█%.0s' $(seq 40))" "$(printf '█%.0s' $(seq 40))" >"$notes/bench.md"
git -C "$notes" add -A
git -C "$notes" -c user.name=bench -c user.email=bench@example.invalid commit -qm notes

targets=("floor=$build/bench/shell/floor-window" "floor-sw=$build/bench/shell/floor-window --software"
  "quorvex=$build/quorvex" "$@")
signed=yes
if ! DBUS_SESSION_BUS_ADDRESS="$signed_bus" node "$here/signed_in_home.mjs" "$build/quorvex" "$signed_home" \
  "$notes" bench.md >"$work/seed.log" 2>&1; then
  echo "the signed-in start is left out: preparing it failed (an automation build is needed):" >&2
  tail -3 "$work/seed.log" >&2
  signed=""
fi
if [ -n "$signed" ]; then
  for target in "${targets[@]:2}"; do targets+=("${target%%=*}+in=${target#*=}"); done
fi

# The top edge of the 560 × 540 card on the screen: the bottom 540 px of the window.
card_top() {
  local name="$1" program
  read -ra program <<<"$2"
  HOME="$warm_home" "${program[@]}" >/dev/null 2>&1 &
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

# What each start's first screen shows, as points the probe checks.
# The card: title bar, body, sign-in button, feature list, and outside the
# card (not a full-screen stage).
card_points() {
  local top="$1" x=$(((1920 - 560) / 2))
  echo --expect "$((x + 120)),$((top + 19))=eef1f6" --expect "$((x + 100)),$((top + 100))=ffffff" \
    --expect "$((x + 80)),$((top + 222))=0d1117" --expect "$((x + 300)),$((top + 315))=f8fafd" \
    --differ "$((x - 30)),$((top + 270))=f4f6fb"
}
# The maximised workspace: status bar, editor's ground, and either the note
# (its row chosen in the tree, its blocks in the editor and in the preview) or
# the example notes' first folder icon.
workspace_points() {
  echo --expect 900,1067=eef1f6 --expect 600,600=ffffff
  if [ "$1" = warm ]; then
    echo --expect 130,161=cfdcf6 --expect 396,254=1f2937 --expect 1187,248=1f2937
  else
    echo --expect 36,236=4186f6
  fi
}

# One launch; prints the probe's line (milliseconds, processor ms, libraries) or "timeout".
launch() {
  local label="$1" kind="$2" home="$4"
  local -a points program bus=()
  read -ra program <<<"$3"
  if [[ "$label" == *+in ]]; then
    read -ra points <<<"$(workspace_points "$kind")"
    bus=(env "DBUS_SESSION_BUS_ADDRESS=$signed_bus")
  else
    read -ra points <<<"$(card_points "${tops[$label]}")"
  fi
  HOME="$home" "${bus[@]}" "$probe" --timeout-ms 20000 "${points[@]}" -- "${program[@]}" 2>/dev/null || echo timeout
}

# The median of the numbers on standard input, printed with the format $1 (%.0f).
median() {
  sort -n | awk -v f="${1:-%.0f}" '{a[NR]=$1} END {if (NR == 0) print "-"; else printf f "\n", (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}

declare -A tops
for target in "${targets[@]}"; do
  label="${target%%=*}" program="${target#*=}"
  [[ "$label" == *+in ]] && continue
  name=Quorvex
  [[ "$label" == floor* ]] && name=floor
  tops[$label]="$(card_top "$name" "$program")"
  [ -n "${tops[$label]}" ] || { echo "$label: its window never showed the card" >&2; exit 1; }
done

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/times"
for i in $(seq "$runs"); do
  kinds=(warm fresh)
  [ $((i % 2)) -eq 0 ] && kinds=(fresh warm)
  for target in "${targets[@]}"; do
    label="${target%%=*}" program="${target#*=}"
    for kind in "${kinds[@]}"; do
      if [ "$kind" = warm ]; then
        home="$warm_home"
        [[ "$label" == *+in ]] && home="$signed_home"
      else
        home="$(mktemp -d "$work/fresh-XXXXXX")"
      fi
      echo "$i $label $kind $(launch "$label" "$kind" "$program" "$home")" >>"$work/times"
      [ "$kind" = fresh ] && rm -rf "$home"
    done
  done
done

# Columns of the times file: round, label, kind (warm or fresh), ms, cpu, libs.
column_of() { awk -v l="$1" -v k="$2" -v c="$3" '$2 == l && $3 == k && $4 != "timeout" {print $c}' "$work/times"; }
# The ratios of each round's launch to the same round's launch of another
# program, so that the machine's load, which drifts from round to round, weighs
# on both sides alike.
ratios_to() {
  awk -v l="$1" -v k="$2" -v f="$3" '$3 == k && $4 != "timeout" && ($2 == l || $2 == f) {t[$1 " " $2] = $4; r[$1]}
    END {for (i in r) if ((i " " l) in t && (i " " f) in t) printf "%.3f\n", t[i " " l] / t[i " " f]}' "$work/times"
}
echo "exec → first screen fully painted, $runs cold launches each; $(nproc) cores, load $load_before → $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ms: median wall time; cpu: median processor ms of all the launch's processes; libs: shared libraries the"
echo "application had mapped at that screen; ÷floor, ÷sw: median of the round-by-round ratios to floor, floor-sw"
printf '%-12s %9s %7s %4s %6s %5s   %9s %7s %4s %6s %5s\n' program "HOME kept" cpu libs "÷floor" "÷sw" \
  "fresh" cpu libs "÷floor" "÷sw"
for target in "${targets[@]}"; do
  label="${target%%=*}"
  row=()
  for kind in warm fresh; do
    row+=("$(column_of "$label" $kind 4 | median)" "$(column_of "$label" $kind 5 | median)"
      "$(column_of "$label" $kind 6 | median)" "$(ratios_to "$label" $kind floor | median %.2f)"
      "$(ratios_to "$label" $kind floor-sw | median %.2f)")
  done
  timeouts="$(awk -v l="$label" '$2 == l && $4 == "timeout"' "$work/times" | wc -l)"
  printf '%-12s %9s %7s %4s %6s %5s   %9s %7s %4s %6s %5s%s\n' "$label" "${row[@]}" \
    "$([ "$timeouts" -gt 0 ] && echo "  ($timeouts timed out)")"
done
if [ -n "${KEEP_TIMES:-}" ]; then cp "$work/times" "$KEEP_TIMES"; fi
