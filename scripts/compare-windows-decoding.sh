#!/usr/bin/env bash
# Runs every file of a corpus through the Linux and the Windows program (under Wine) and counts
# the files whose XA bytes are identical. The corpus is made here from generated signals with
# the encoders of Debian's packages (lame, oggenc, opusenc, speexenc, flac, sox, ffmpeg), in
# every format family the decoding library reads and at the settings people use.
#   scripts/compare-windows-decoding.sh LINUX_BIN WINDOWS_BIN [WORK_DIR]
# LINUX_BIN holds xapack and its libraries (build/bin), WINDOWS_BIN xapack.exe and its DLLs
# (build-windows/bin). Each input is written as raw PCM with /convert (so mono and other widths
# are taken too); a file that differs is listed with the first differing byte.
set -euo pipefail
linux_bin=$(realpath "$1")
windows_bin=$(realpath "$2")
work=${3:-$(mktemp -d)}
mkdir -p "$work/sources" "$work/corpus" "$work/linux" "$work/windows"
cd "$work"
export WINEDEBUG=-all

for tool in sox ffmpeg lame oggenc opusenc speexenc flac wine; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install $tool)" >&2; exit 1; }
done

# --- sources: 6 s of stereo 44.1 kHz 16-bit each, and a few at other rates and widths ---
s=sources
sox -q -n -r 44100 -b 16 -c 2 $s/chord.wav synth 6 pluck C3 pluck E3 pluck G3 pluck C4 \
  remix 1,2v0.5 3,4v0.5 tremolo 5 40 reverb 30 gain -n -1
sox -q -n -r 44100 -b 16 -c 2 $s/pink.wav synth 6 pinknoise fade q 0.5 6 1 gain -n -3
sox -q -n -r 44100 -b 16 -c 2 $s/sweep.wav synth 6 sine 20-20000 sine 20000-20 gain -n -1
sox -q -n -r 44100 -b 16 -c 2 $s/quiet.wav synth 6 brownnoise sine 440 gain -n -36
sox -q -n -r 44100 -b 16 -c 2 $s/square.wav synth 6 square 110 square 165 tremolo 3 60 \
  gain -n -2
sox -q -n -r 44100 -b 16 -c 2 $s/clipped.wav synth 6 sine 60 sine 61 gain 6
sox -q -n -r 48000 -b 16 -c 2 $s/chord48.wav synth 6 pluck A2 pluck E3 pluck A3 pluck C4 \
  remix 1,2 3,4 reverb 50 gain -n -1
sox -q -n -r 22050 -b 16 -c 1 $s/voice22.wav synth 6 sine 180-320 sine 900 \
  tremolo 6 80 gain -n -3
sox -q -n -r 16000 -b 16 -c 1 $s/voice16.wav synth 6 sawtooth 140-260 lowpass 3000 gain -n -3
sox -q -n -r 8000 -b 16 -c 1 $s/voice8.wav synth 6 square 120-200 lowpass 3000 gain -n -3
sox -q -n -r 44100 -b 24 -c 2 $s/chord24.wav synth 6 pluck D3 pluck F3 pluck A3 pluck D4 \
  remix 1,2 3,4 reverb 40 gain -n -1

# --- corpus ---
c=corpus
stereo=(chord pink sweep quiet square clipped)
for name in "${stereo[@]}"; do
  lame --quiet -b 128 $s/$name.wav $c/$name-cbr128.mp3
  lame --quiet -b 320 $s/$name.wav $c/$name-cbr320.mp3
  lame --quiet -V 2 $s/$name.wav $c/$name-v2.mp3
  lame --quiet -V 6 -m j $s/$name.wav $c/$name-v6.mp3
  oggenc -Q -q 3 -o $c/$name-q3.ogg $s/$name.wav
  oggenc -Q -q 6 -o $c/$name-q6.ogg $s/$name.wav
  oggenc -Q -q 10 -o $c/$name-q10.ogg $s/$name.wav
  oggenc -Q -q -1 -o $c/$name-q-1.ogg $s/$name.wav
  opusenc --quiet --bitrate 96 $s/$name.wav $c/$name-96.opus
  opusenc --quiet --bitrate 192 $s/$name.wav $c/$name-192.opus
  ffmpeg -v error -i $s/$name.wav -c:a mp2 -b:a 192k $c/$name.mp2
  ffmpeg -v error -i $s/$name.wav -c:a libvorbis -q:a 4 $c/$name-ffmpeg.ogg
  flac -s -o $c/$name.flac $s/$name.wav
  sox $s/$name.wav $c/$name.aiff
done
lame --quiet -b 160 $s/chord48.wav $c/chord48.mp3
oggenc -Q -q 5 -o $c/chord48.ogg $s/chord48.wav
opusenc --quiet --bitrate 128 $s/chord48.wav $c/chord48.opus
lame --quiet -V 4 $s/voice22.wav $c/voice22-mono.mp3
lame --quiet -b 32 --resample 11.025 $s/voice22.wav $c/voice11-mono.mp3
oggenc -Q -q 2 -o $c/voice22-mono.ogg $s/voice22.wav
opusenc --quiet --bitrate 24 $s/voice16.wav $c/voice16-mono.opus
speexenc --quiet -n $s/voice8.wav $c/voice8-narrow.spx
speexenc --quiet -w $s/voice16.wav $c/voice16-wide.spx
sox $s/voice16.wav -r 32000 $s/voice32.wav
speexenc --quiet -u $s/voice32.wav $c/voice32-ultra.spx
sox $s/chord.wav -r 16000 $s/chord16.wav
speexenc --quiet -w --stereo $s/chord16.wav $c/chord16-wide-stereo.spx
flac -s -o $c/chord24.flac $s/chord24.wav
cp $s/chord24.wav $c/chord24.wav
ffmpeg -v error -i $s/chord.wav -c:a pcm_f32le $c/chord-float.wav
ffmpeg -v error -i $s/chord.wav -c:a adpcm_ima_wav $c/chord-ima.wav
ffmpeg -v error -i $s/chord.wav -c:a adpcm_ms $c/chord-ms.wav

# --- both programs ---
total=0
same=0
differ=()
for input in $c/*; do
  file=${input##*/}
  total=$((total + 1))
  "$linux_bin/xapack" "linux/$file.xa" "$input" /convert >/dev/null 2>"linux/$file.err" || true
  (cd "$work" && wine "$windows_bin/xapack.exe" "windows/$file.xa" "$input" /convert \
    >/dev/null 2>"windows/$file.err") || true
  if [[ -f linux/$file.xa && -f windows/$file.xa ]] && cmp -s "linux/$file.xa" \
    "windows/$file.xa"; then
    same=$((same + 1))
  else
    differ+=("$file: $({ cmp "linux/$file.xa" "windows/$file.xa" 2>&1 || true; } | head -n 1)")
  fi
done
echo "identical: $same of $total"
for line in "${differ[@]}"; do echo "differs: $line"; done
