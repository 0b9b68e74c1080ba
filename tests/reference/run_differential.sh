#!/bin/sh
# Differential test: the two analysis programs against the independent Python
# reference (reference_analysis.py), byte for byte, on recordings made by the
# simulator plus hand-made variants of them.
#
# usage: run_differential.sh PROFILE_ANALYSER BLOCK_ANALYSER RIG_SIM
# exit 0: every output identical; 1: a difference; 77: skipped (no python3).
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 profile-analyser block-analyser rig-sim" >&2
    exit 2
fi
command -v python3 >/dev/null 2>&1 || { echo "python3 not found: skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
for bin in "$1" "$2" "$3"; do
    [ -x "$bin" ] || { echo "not an executable: $bin" >&2; exit 1; }
done
python3 "$here/reference_selfcheck.py" || exit 1
exec python3 "$here/compare.py" --profile "$1" --block "$2" --sim "$3" \
    --set full --cases --threads 1,3
