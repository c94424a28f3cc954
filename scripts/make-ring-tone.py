#!/usr/bin/env python3
"""Writes res/phonering1.wav: a soft two-note chime, 44.1 kHz 16-bit stereo, two seconds long.

The phone plays the file raw from its first byte, so the 44-byte header is only a short click."""
import math
import struct
import wave
from pathlib import Path

RATE = 44100
out = Path(__file__).resolve().parent.parent / "res" / "phonering1.wav"
frames = bytearray()
notes = [(659.25, 0.0), (880.0, 0.35), (659.25, 0.9), (880.0, 1.25)]  # E5 and A5, twice
length = 2.0
for n in range(int(RATE * length)):
    t = n / RATE
    value = 0.0
    for freq, start in notes:
        age = t - start
        if 0 <= age < 0.6:
            envelope = min(age / 0.01, 1.0) * math.exp(-age * 6.0)
            value += envelope * (math.sin(2 * math.pi * freq * age) + 0.3 * math.sin(4 * math.pi * freq * age))
    sample = int(max(-1.0, min(1.0, value * 0.35)) * 32767)
    frames += struct.pack("<hh", sample, sample)
with wave.open(str(out), "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(bytes(frames))
print(f"wrote {out}")
