#!/usr/bin/env python3
"""Writes the near-silent render's MIDI file: one kick (note 36, velocity 100) at 0, the track's end
at SECONDS (130 by default), 120 bpm. What a render of it costs is the graph's fixed cost per block.

    bench/peer/make_near_silent.py /tmp/near-silent.mid [SECONDS]
"""
import struct
import sys

PPQ = 480


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    seconds = float(sys.argv[2]) if len(sys.argv) == 3 else 130.0
    end = int(round(seconds * 2 * PPQ))  # two quarters a second at 120 bpm
    off = PPQ // 4
    track = b"".join([
        var_len(0), b"\xff\x51\x03", (500000).to_bytes(3, "big"),
        var_len(0), bytes([0x99, 36, 100]),
        var_len(off), bytes([0x89, 36, 0]),
        var_len(end - off), b"\xff\x2f\x00",
    ])
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(track)) + track
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
