#!/usr/bin/env bash
# Takes a screenshot of every window of the desktop program on a private X
# server (Xvfb), with a generated eye video playing:
#   scripts/screenshots.sh [FOLDER]      (default: build/screenshots)
# The program runs in a temporary working folder with the sample methods and
# its own settings, so the user's files are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh imagemagick xdotool x11-utils
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
[ -x build/bin/poloha ] || { cmake --preset default >/dev/null && cmake --build --preset default; }

work=$(mktemp -d /tmp/poloha-shots-XXXXXX)
cleanup() {
  [ -n "${prog:-}" ] && kill "$prog" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -u 3 number
export DISPLAY=":$number"

build/bin/poloha-synth --out "$work/eye.avi" --truth "$work/eye.csv" --frames 150 >/dev/null
cp examples/Options.cfg "$work/Options.cfg"
# Settings: preview, histogram and properties window shown.
mkdir -p "$work/config/poloha"
cat > "$work/config/poloha/registry.hive" <<'HIVE'
[\Software\Brennhald\Detekce polohy Velmira]
"ShowPreview"=dword:1
"ShowHistogram"=dword:1
"ShowPropertiesWindow"=dword:1
HIVE
(cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" exec "$OLDPWD/build/bin/poloha" --video eye.avi --play) &
prog=$!

window() { xdotool search --sync --onlyvisible --name "^$1" | head -n 1; }
shot() {  # shot NAME WINDOW-ID
  # Without a compositor the parts other windows cover come out black.
  [ "$2" = root ] || { xdotool windowraise "$2"; sleep 0.3; }
  import -window "$2" "$out/$1.png"
  echo "$out/$1.png"
}
main=$(window "Detekce polohy Velmira")
sleep 2
eval "$(xdotool getwindowgeometry --shell "$main")"
mx=$X my=$Y
shot main-window "$main"
shot preview "$(window "Náhled")"
shot histogram "$(window "Histogram")"
xdotool windowraise "$main"
xdotool mousemove $((mx + 300)) $((my + 250)) click 1   # "Obrys zornice" in the step list
sleep 0.5
shot properties "$(window "Vlastnosti kroku")"
sleep 0.5
shot preview-selected-step "$(window "Náhled")"          # what the selected step made
xdotool windowraise "$main"
xdotool mousemove $((mx + 250)) $((my + 165)) click 1   # "Transformace"
shot transformation "$(window "Geometrická transformace")"
xdotool windowraise "$main"
xdotool mousemove $((mx + 250)) $((my + 35)) click 1    # "Zdroj videa"
dialog=$(window "Nastavení")
sleep 0.5
shot video-source "$dialog"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + 377)) $((Y + 215)) click 1     # "Otevřít..."
sleep 1
shot open-dialog "$(window "Otevřít")"
xdotool key Escape
sleep 0.5
xdotool key Escape
sleep 0.5
xdotool windowraise "$main"
xdotool mousemove $((mx + 250)) $((my + 140)) click 1   # "Editace metod"
dialog=$(window "Editace metod")
sleep 0.5
shot method-editor "$dialog"
xdotool key Escape
shot screen root

# A crash (a fatal signal) leaves a record that the next start offers as a report.
kill -SEGV "$prog"
wait "$prog" 2>/dev/null || true
(cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" exec "$OLDPWD/build/bin/poloha") &
prog=$!
report=$(window "Hlášení o chybě")
sleep 1
shot error-report "$report"
eval "$(xdotool getwindowgeometry --shell "$report")"
xdotool mousemove $((X + 160)) $((Y + 108)) click 1       # "Zpráva" shows the rows
sleep 0.5
shot error-report-details "$report"
