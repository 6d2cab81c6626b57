#!/usr/bin/env bash
# Runs the main job: installs what is missing, builds, and tracks the eye in a
# video in the working folder work/. With a display it starts the desktop
# program there, playing work/MP2001.avi through the methods of
# work/Options.cfg. Without one it says so and runs the headless runner: every
# frame through the first method, with its summary and the first rows of the
# track.
#
# The files in work/ are the user's: each is made only when it is absent, so
# a video or methods put there are used as they are and never overwritten.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

mkdir -p work
if [ ! -e work/MP2001.avi ]; then
  echo "Generating the sample eye video work/MP2001.avi (300 frames, 640 x 480) ..."
  # Written under temporary names first: an interrupted run leaves no half file behind.
  build/bin/poloha-synth --out work/.MP2001.avi.part --truth work/.MP2001-truth.csv.part
  mv work/.MP2001-truth.csv.part work/MP2001-truth.csv
  mv work/.MP2001.avi.part work/MP2001.avi
fi
if [ ! -e work/Options.cfg ]; then
  cp examples/Options.cfg work/.Options.cfg.part
  mv work/.Options.cfg.part work/Options.cfg
fi

cd work
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ../build/bin/poloha --video MP2001.avi --play
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the headless runner instead of the desktop program."

# The truth file belongs to the generated video; a video put there later is newer than it.
truth=()
if [ -e MP2001-truth.csv ] && ! [ MP2001.avi -nt MP2001-truth.csv ]; then
  truth=(--truth MP2001-truth.csv)
fi
echo
../build/bin/poloha-batch --video MP2001.avi --methods Options.cfg --csv track.csv "${truth[@]}"
echo
echo "First rows of the track (work/track.csv; eye in frame pixels, screen through the default calibration):"
head -n 11 track.csv
