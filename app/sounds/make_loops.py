#!/usr/bin/env python3
"""Makes the two ambient loops of the program from generated noise.

    app/sounds/make_loops.py

Writes loops/ambient.ogg (about 30.07 s, 44,100 Hz) and loops/rain.ogg (about
27.05 s, 48,000 Hz), both stereo Ogg Vorbis. Each loop is shaped noise made
by sox; its last second is crossfaded into its first, so the end runs on into
the start without a seam. Needs sox and oggenc (vorbis-tools). sox runs in
its repeatable mode, so the same tools make the same sound.
"""

import array
import pathlib
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
OVERLAP = 1.0  # seconds crossfaded at the seam

LOOPS = [
    # name, rate, length in seconds, sox effects shaping the noise
    ("ambient", 44100, 30.07,
     ["brownnoise", "lowpass", "420", "highpass", "40", "tremolo", "0.11", "35", "gain", "-4"]),
    ("rain", 48000, 27.05,
     ["pinknoise", "highpass", "900", "lowpass", "7000", "tremolo", "0.37", "20", "gain", "-9"]),
]


def noise(rate: int, seconds: float, shape: list[str]) -> array.array:
    """Stereo 16-bit samples of `seconds` of shaped noise."""
    command = ["sox", "-R", "-n", "-t", "raw", "-e", "signed", "-b", "16", "-c", "2", "-r", str(rate), "-",
               "synth", f"{seconds:.4f}", *shape]
    raw = subprocess.run(command, check=True, capture_output=True).stdout
    samples = array.array("h")
    samples.frombytes(raw)
    return samples


def seamless(samples: array.array, rate: int, seconds: float) -> array.array:
    """The loop of `seconds`: the overlap after its end crossfaded into its start."""
    frames = round(rate * seconds)
    overlap = round(rate * OVERLAP)
    out = array.array("h", samples[: frames * 2])
    for frame in range(overlap):
        t = frame / overlap
        for channel in range(2):
            head = out[frame * 2 + channel]
            tail = samples[(frames + frame) * 2 + channel]
            # Equal power: uncorrelated noise keeps its loudness.
            mixed = head * (t ** 0.5) + tail * ((1 - t) ** 0.5)
            out[frame * 2 + channel] = max(-32768, min(32767, round(mixed)))
    return out


def main() -> None:
    (HERE / "loops").mkdir(exist_ok=True)
    for name, rate, seconds, shape in LOOPS:
        samples = seamless(noise(rate, seconds + OVERLAP, shape), rate, seconds)
        with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
            raw.write(samples.tobytes())
            raw.flush()
            subprocess.run(["oggenc", "-Q", "-q", "3", "-s", "1", "--raw", "--raw-bits=16", "--raw-chan=2",
                            f"--raw-rate={rate}", "--raw-endianness=0", "-o", str(HERE / "loops" / f"{name}.ogg"),
                            raw.name], check=True)


if __name__ == "__main__":
    main()
