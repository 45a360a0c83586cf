#!/usr/bin/env bash
# Longer run of the information-file fuzz target than the one in ctest.
#   bench/fuzz/info_file_fuzz.sh [SECONDS]      (default 600)
# New inputs collect in build/debug/fuzz-work/info_file_long (kept between
# runs); a crash leaves its input as crash-* in the current folder.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
seconds=${1:-600}
qv70_build debug fuzz_info_file
work="$QV70_ROOT/build/debug/fuzz-work/info_file_long"
mkdir -p "$work"
exec "$QV70_ROOT/build/debug/bin/fuzz_info_file" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$work" "$QV70_ROOT/tests/manager/document/fuzz/corpus"
