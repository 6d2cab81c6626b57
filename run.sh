#!/usr/bin/env bash
# Runs the main job. The headless runner and the desktop program are not part
# of this build yet; until they are, this sets the project up, builds it and
# says what it will run.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

echo
echo "Built the detection engine (build/)."
echo "This build has no program to run yet: ./run.sh will start the headless runner"
echo "(build/bin/poloha-batch) on a generated eye video once it lands, and later the"
echo "desktop program. Run ./test.sh for the test suite."
