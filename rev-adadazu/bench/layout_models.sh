#!/usr/bin/env bash
# Writes model files with the published whisper layouts and all-zero weights
# (make_layout_model, from the test model's tensor list), f16 or quantized
# with whisper.cpp's own quantize tool (layout_quantize), and prints their
# paths. Files already there are kept.
#
#   rev-adadazu/bench/layout_models.sh [NAME-TYPE ...]
#     NAME: tiny base small medium large-v3 large-v3-turbo
#     TYPE: f16 q8_0 q5_0 q4_0 (default: every layout in f16)
#   Output folder $REV_LAYOUT_DIR (default build-models/, git-ignored);
#   tools from the release tree $REV_BUILD_DIR (default build/).
# Sizes in f16: tiny 78 MB, base 148 MB, small 488 MB, medium 1.5 GB,
# large-v3 3.1 GB, large-v3-turbo 1.6 GB.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${REV_LAYOUT_DIR:-build-models}
build=${REV_BUILD_DIR:-build}
source_model=rev-adadazu/tests/data/micro-whisper.bin
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j8 make_layout_model layout_quantize >/dev/null
make=$build/rev-adadazu/make_layout_model
quantize=$build/rev-adadazu/layout_quantize
mkdir -p "$out"

wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then
  mapfile -t wanted < <("$make" --list | sed 's/$/-f16/')
fi
for want in "${wanted[@]}"; do
  name=${want%-*} type=${want##*-}
  case "$type" in f16|q8_0|q5_0|q4_0) ;; *) echo "$want: type must be f16, q8_0, q5_0 or q4_0" >&2; exit 2 ;; esac
  f16=$out/$name-f16.bin
  if [ ! -s "$f16" ]; then
    "$make" "$source_model" "$name" "$f16.part" && mv "$f16.part" "$f16"
  fi
  file=$out/$name-$type.bin
  if [ ! -s "$file" ]; then
    "$quantize" "$f16" "$file.part" "$type" >"$out/quantize-$name-$type.log" 2>&1 \
      || { echo "quantizing $f16 to $type failed (see $out/quantize-$name-$type.log)" >&2; exit 1; }
    mv "$file.part" "$file"
  fi
  echo "$file"
done
