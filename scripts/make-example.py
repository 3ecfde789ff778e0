#!/usr/bin/env python3
"""Writes the bundled example: a short 16-bit stereo 44.1 kHz WAV, a little arpeggio with each
note panned apart, made from nothing but the standard library so that every checkout can
produce it.

    scripts/make-example.py [--seconds S] [--rate HZ] OUT.wav

The default is 2 seconds (about 345 KiB). The output is the same on every run.
"""
import argparse
import array
import math
import sys
import wave

NOTES_HZ = [220.00, 277.18, 329.63, 440.00, 554.37, 659.25, 880.00, 659.25]


def samples(seconds: float, rate: int) -> array.array:
    frames = int(seconds * rate)
    note_frames = max(1, rate // 4)
    out = array.array("h", bytes(4 * frames))
    for i in range(frames):
        note = (i // note_frames) % len(NOTES_HZ)
        t_note = (i % note_frames) / rate
        envelope = math.exp(-4.0 * t_note) * min(1.0, t_note * 200.0)
        f = NOTES_HZ[note]
        t = i / rate
        tone = math.sin(2 * math.pi * f * t) + 0.3 * math.sin(2 * math.pi * 2 * f * t)
        pan = 0.5 + 0.4 * math.sin(2 * math.pi * note / len(NOTES_HZ))
        value = 12000.0 * envelope * tone
        out[2 * i] = int(round(value * (1.0 - pan)))
        out[2 * i + 1] = int(round(value * pan))
    if sys.byteorder != "little":
        out.byteswap()
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rate", type=int, default=44100)
    args = parser.parse_args()
    data = samples(args.seconds, args.rate)
    with wave.open(args.output, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(args.rate)
        out.writeframes(data.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
