#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora, one folder per target, with the real encoders'
# libraries (libsndfile for WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3 and the rest of its family;
# libspeex with libogg for Speex; a tracker module byte by byte; the compressor's own encoder).
# The seeds are small but not committed: they are made afresh from the libraries installed.
# Usage: scripts/make-fuzz-corpus.sh BUILD_DIR [OUTPUT_DIR]
#   BUILD_DIR is a build configured with -DXAPACK_FUZZ=ON; OUTPUT_DIR defaults to
#   BUILD_DIR/fuzz-corpus/seeds.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [OUTPUT_DIR]}
out=${2:-$build/fuzz-corpus/seeds}
cmake --build "$build" --target make_fuzz_seeds > /dev/null
"$build/bin/make_fuzz_seeds" "$out"
