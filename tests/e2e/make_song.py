"""A short song for the journey: a sung-like line with vibrato, a drum kit and chords, as 16-bit
stereo WAV. Deterministic (fixed seed), so a failing run can be repeated with the same audio."""

import math
import random
import struct
import sys
import wave

RATE = 44100


def render(seconds: float) -> list[tuple[float, float]]:
    rnd = random.Random(22)
    n = int(seconds * RATE)
    beat = 0.5  # 120 bpm
    melody = [220.0, 247.0, 262.0, 294.0, 330.0, 294.0, 262.0, 247.0]
    chords = [(130.8, 164.8, 196.0), (110.0, 130.8, 164.8), (87.3, 110.0, 130.8), (98.0, 123.5, 146.8)]
    out = []
    voice_phase = 0.0
    noise = 0.0
    for i in range(n):
        t = i / RATE
        bar = int(t / (4 * beat))
        note = melody[int(t / beat) % len(melody)]
        # The voice: a vibrato line with a few harmonics, rests every fourth beat.
        f = note * (1.0 + 0.01 * math.sin(2 * math.pi * 5.5 * t))
        voice_phase += 2 * math.pi * f / RATE
        sung = int(t / beat) % 4 != 3
        voice = 0.0
        if sung:
            voice = 0.16 * math.sin(voice_phase) + 0.06 * math.sin(2 * voice_phase) + 0.03 * math.sin(3 * voice_phase)
        # Drums: a kick on every beat, a snare on two and four, hats on the eighths.
        tb = t % beat
        kick = 0.5 * math.sin(2 * math.pi * (50 + 80 * math.exp(-tb * 30)) * tb) * math.exp(-tb * 12)
        noise = rnd.uniform(-1.0, 1.0)
        snare = 0.25 * noise * math.exp(-tb * 20) if int(t / beat) % 2 == 1 else 0.0
        th = t % (beat / 2)
        hat = 0.06 * noise * math.exp(-th * 80)
        # Chords: a pad of three notes that changes every bar.
        chord = sum(0.05 * math.sin(2 * math.pi * fc * t) for fc in chords[bar % len(chords)])
        left = voice + kick + snare + hat + chord * 1.2
        right = voice + kick + snare + 0.7 * hat + chord * 0.8
        out.append((max(-1.0, min(1.0, left)), max(-1.0, min(1.0, right))))
    return out


def write(path: str, seconds: float) -> None:
    frames = render(seconds)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", int(l * 32000), int(r * 32000)) for l, r in frames))


def main() -> None:
    write(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 24.0)


if __name__ == "__main__":
    main()
