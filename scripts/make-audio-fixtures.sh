#!/usr/bin/env bash
# Makes the decoding benchmark's inputs: the same 10 minutes of 16-bit stereo 44.1 kHz music as
# WAV, FLAC, Ogg Vorbis and MP3. The music is Wesnoth's soundtrack when the wesnoth-1.16-music
# package is installed, otherwise a generated chord sequence with noise.
# Usage: scripts/make-audio-fixtures.sh OUTPUT_DIR
set -euo pipefail

out=${1:?usage: $0 OUTPUT_DIR}
mkdir -p "$out"
music=/usr/share/games/wesnoth/1.16/data/core/music
seconds=600

if [[ -s "$out/music.wav" && -s "$out/music.flac" && -s "$out/music.ogg" && -s "$out/music.mp3" ]]; then
  exit 0
fi

if compgen -G "$music/*.ogg" > /dev/null; then
  list="$out/concat.txt"
  : > "$list"
  for f in "$music"/*.ogg; do printf "file '%s'\n" "$f" >> "$list"; done
  ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i "$list" -t "$seconds" \
    -ac 2 -ar 44100 -c:a pcm_s16le "$out/music.wav"
  rm -f "$list"
else
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=0.2*sin(2*PI*(220+110*floor(mod(t,8)/2))*t)+0.15*sin(2*PI*330*t)*sin(PI*t/4)+0.05*(random(0)-0.5)|0.2*sin(2*PI*(277+55*floor(mod(t,6)/2))*t)+0.1*sin(2*PI*440*t)+0.05*(random(1)-0.5):s=44100:d=$seconds" \
    -ac 2 -ar 44100 -c:a pcm_s16le "$out/music.wav"
fi

ffmpeg -nostdin -loglevel error -y -i "$out/music.wav" -c:a flac "$out/music.flac"
ffmpeg -nostdin -loglevel error -y -i "$out/music.wav" -c:a libvorbis -q:a 5 "$out/music.ogg"
# LAME VBR with its info tag, so that decoders can trim the encoder delay.
ffmpeg -nostdin -loglevel error -y -i "$out/music.wav" -c:a libmp3lame -q:a 2 "$out/music.mp3"
