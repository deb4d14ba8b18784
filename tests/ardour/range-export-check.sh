#!/usr/bin/env bash
# Exports a session from Ardour 7.3 (Debian's ardour package, headless through ardour7-lua) with
# Velmora Stems on every track and Velmora Bounce on the master, and measures the take and its
# stems against Ardour's own file (measure.py). Runs in a sandbox of its own (home, keyring, data).
# Usage: range-export-check.sh <build tree> <VST3|LV2> <start sample> <end sample> [latency]
# With "latency", a look-ahead plug-in (1,776 samples) sits first on the master.
# Ardour 7.3 sometimes aborts while closing a session after an export: the files are judged, not
# its exit code.
#
# Optional settings, in the environment:
#   VELMORA_TRACKS      tracks of the session (3)
#   VELMORA_SETTLE_MS   wait between loading the session and starting the export (4000)
#   VELMORA_AFTER_MS    wait after the export before the session closes (8000)
#   VELMORA_RUNS        whole checks in a row, each in a fresh sandbox (1). With more than one, each
#                       run is judged by its take (recorded, and as long as the range) and its
#                       export log instead of measure.py, which is too slow for long ranges.
#   VELMORA_KEEP        a folder that keeps each run's export log, Ardour's output and a listing of
#                       the captures folder (run-<n>/)
#   VELMORA_KEYRING_HOLD_MS
#                       the keyring answers nothing until this long after the session has loaded
#                       (its daemon is stopped meanwhile): the stored sign-in is still being read
#                       when an early export starts
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/setup" --with-ardour
build="$(cd "$1" && pwd)"; format="$2"; start="$3"; end="$4"; latency="${5:+1}"
runs="${VELMORA_RUNS:-1}"; keep="${VELMORA_KEEP:-}"
[ -n "$keep" ] && mkdir -p "$keep" && keep="$(cd "$keep" && pwd)"

# One whole check: a fresh sandbox, keyring and session, one export. Judged by measure.py, or with
# "judge" by the take's presence and length and the export log.
sandbox=""
trap 'rm -rf "$sandbox"' EXIT
run_once() {
  local run="$1" judge="$2"
  [ -n "$sandbox" ] && rm -rf "$sandbox"
  sandbox="$(mktemp -d /tmp/velmora-ardour.XXXXXX)"
  mkdir -p "$sandbox"/{home,data,config,cache,runtime,export} "$sandbox/home/.vst3" "$sandbox/home/.lv2" \
           "$sandbox/config/ardour7/export" "$sandbox/config/ardour7/scripts"
  cp "$here/latency.lua" "$sandbox/config/ardour7/scripts/"
  chmod 700 "$sandbox/runtime"

  # With their build times kept: Ardour trusts a VST3 scan only when its cache is newer than the
  # module, in whole seconds, and a copy stamped now would be scanned within the same second.
  for plugin in VelmoraBounce VelmoraStems; do
    cp -a "$build/${plugin}_artefacts/Release/VST3/"*.vst3 "$sandbox/home/.vst3/"
    cp -a "$build/${plugin}_artefacts/Release/LV2/"*.lv2 "$sandbox/home/.lv2/"
  done

  # 24-bit WAV at the session's rate, without dither.
  cat > "$sandbox/config/ardour7/export/velmora.preset" <<'PRESET'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5d7b0d3c-7f34-4b7e-9d4f-6c1a3e2b8a10" name="Velmora check">
  <ExportFormat id="e61c1d0f-95bd-48fb-b812-def99dbabe28"/>
  <ExportFilename>
    <Folder relative="0" path="/tmp"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
PRESET

  (
  export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
         XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime" \
         LV2_PATH="$sandbox/home/.lv2:/usr/lib/lv2" LD_LIBRARY_PATH=/usr/lib/ardour7 \
         VELMORA_SESSION="$sandbox/session" VELMORA_FORMAT="$format" VELMORA_EXPORT="$sandbox/export" \
         VELMORA_START="$start" VELMORA_END="$end" VELMORA_LATENCY="${latency:-0}" VELMORA_PRESET="5d7b0d3c-7f34-4b7e-9d4f-6c1a3e2b8a10"

  /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/"*.vst3

  dbus-run-session -- bash -c '
    set -euo pipefail
    eval "$(printf "velmora-check" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
    # A signed-in session, as the plug-in stores it: automatic sending records every export. The
    # service is the local stand-in address, which nothing answers here: the take and its stems stay.
    printf "%s" "{\"uid\":\"u1\",\"userName\":\"Ada\",\"profilePictureUrl\":\"\",\"refreshToken\":\"check\"}" |
      secret-tool store --label="Velmora Bounce" xdg:schema com.velmora.plugin.Session \
        service com.velmora.plugin.session.velmora-debug account session
    timeout 120 ardour7-lua "'"$here"'/create-session.lua" > "$VELMORA_EXPORT/../create.log" 2>&1 || true
    python3 "'"$here"'/link-bounce.py" "$VELMORA_SESSION"
    log="$VELMORA_EXPORT/../export.log"
    if [ -n "${VELMORA_KEYRING_HOLD_MS:-}" ]; then
      keyring="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
                   org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "/uint32/ {print \$2}")"
      kill -STOP "$keyring"
      ( for _ in $(seq 1 1200); do grep -qx loaded "$log" 2>/dev/null && break; sleep 0.1; done
        sleep "$(echo "$VELMORA_KEYRING_HOLD_MS" | awk "{print \$1 / 1000}")"; kill -CONT "$keyring" ) &
    fi
    timeout 900 ardour7-lua "'"$here"'/export-range.lua" > "$log" 2>&1 || true
    wait
  '
  )

  local data="$sandbox/data/Velmora Bounce"

  if [ -n "$keep" ]; then
    mkdir -p "$keep/run-$run"
    cp "$data/Export log.txt" "$keep/run-$run/" 2>/dev/null || true
    cp "$sandbox/export.log" "$keep/run-$run/ardour.log" 2>/dev/null || true
    (cd "$data" 2>/dev/null && du -a . ; true) > "$keep/run-$run/data.txt"
  fi

  if [ "$judge" = measure ]; then
    python3 "$here/measure.py" "$data/Captures" "$sandbox/export" || { tail -20 "$sandbox/export.log"; return 1; }
    return 0
  fi

  # The take is recorded when it holds at least the range (a pre-roll may come before it).
  local take frames want=$((end - start))
  take="$(ls "$data/Captures/"Velmora\ Bounce\ *.wav 2>/dev/null | tail -1 || true)"
  frames="$( [ -n "$take" ] && soxi -s "$take" 2>/dev/null || echo 0)"
  echo "run $run: take $( [ -n "$take" ] && basename "$take" || echo none), $frames frames (range $want); export log:"
  sed 's/^/    /' "$data/Export log.txt" 2>/dev/null || echo "    (none)"
  [ "$frames" -ge "$want" ]
}

if [ "$runs" -le 1 ]; then
  run_once 1 measure
  exit
fi

recorded=0
for run in $(seq 1 "$runs"); do
  if run_once "$run" judge; then recorded=$((recorded + 1)); else echo "run $run: NOT RECORDED"; fi
done
echo "$recorded of $runs runs recorded the export"
[ "$recorded" -eq "$runs" ]
