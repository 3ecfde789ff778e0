#!/usr/bin/env bash
# Builds xapack with its two libraries and converts the bundled example into a raw and a
# compressed XA file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DXAPACK_TESTS=OFF
mkdir -p out
python3 scripts/make-example.py out/example.wav
echo "== raw"
build/bin/xapack out/example.xa out/example.wav
echo "== compressed"
build/bin/xapack out/example-compressed.xa out/example.wav /compress
echo "Wrote $(pwd)/out/example.xa (raw PCM) and $(pwd)/out/example-compressed.xa (IMA ADPCM)" \
  "from $(pwd)/out/example.wav."
