#!/usr/bin/env bash
# Exports a 3-track session from Ardour 7.3 (Debian's ardour package, headless through ardour7-lua)
# with Velmora Stems on every track and Velmora Bounce on the master, and measures the take and its
# stems against Ardour's own file (measure.py). Runs in a sandbox of its own (home, keyring, data).
# Usage: range-export-check.sh <build tree> <VST3|LV2> <start sample> <end sample> [latency]
# With "latency", a look-ahead plug-in (1,776 samples) sits first on the master.
# Ardour 7.3 sometimes aborts while closing a session after an export: the files are judged, not
# its exit code.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/setup" --with-ardour
build="$(cd "$1" && pwd)"; format="$2"; start="$3"; end="$4"; latency="${5:+1}"
sandbox="$(mktemp -d /tmp/velmora-ardour.XXXXXX)"
trap 'rm -rf "$sandbox"' EXIT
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
  timeout 300 ardour7-lua "'"$here"'/export-range.lua" > "$VELMORA_EXPORT/../export.log" 2>&1 || true
'
python3 "$here/measure.py" "$XDG_DATA_HOME/Velmora Bounce/Captures" "$sandbox/export" || { tail -20 "$sandbox/export.log"; exit 1; }
