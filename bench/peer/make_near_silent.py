#!/usr/bin/env python3
"""Writes the near-silent render's MIDI file: one kick (note 36, velocity 100, channel 10) at 0 and
nothing else, its track ending at 128 s, so plughost renders 130 s (the file's end plus 2 s) as it does
the grooves. Its render measures what a block costs when almost nothing sounds.

  make_near_silent.py OUT.mid [--seconds 128]
"""
import argparse
import struct

TICKS_PER_QUARTER = 480
MICROSECONDS_PER_QUARTER = 500000  # 120 bpm: a tick is 1/960 s


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--seconds", type=float, default=128.0, help="where the track ends (128)")
    args = parser.parse_args()
    end = round(args.seconds * 1e6 / MICROSECONDS_PER_QUARTER * TICKS_PER_QUARTER)
    off = TICKS_PER_QUARTER // 4
    track = (
        b"\x00\xff\x51\x03" + MICROSECONDS_PER_QUARTER.to_bytes(3, "big")
        + b"\x00\x99\x24\x64"
        + variable_length(off) + b"\x89\x24\x00"
        + variable_length(end - off) + b"\xff\x2f\x00"
    )
    with open(args.out, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


if __name__ == "__main__":
    main()
