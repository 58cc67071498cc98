#!/usr/bin/env python3
"""Same-run render comparison: plughost rendering our library's main pair (--outputs 0,1) against the
peer's command-line renderer on the same MIDI files, each pinned to one core, interleaved (ours, peer,
ours, peer ...), each run writing new files, medians of the rounds: the wall time of the whole process
(start-up, render and teardown), its CPU time (user + system, every thread) and its peak memory. Both render the file's
length plus 2 s at one rate; the peer's kit comes from make_peer_kit.py. After all rounds, each
renderer's last output is checked to hold the MIDI file's onsets (not before: the check's memory would
count in the peak of every process started after it): a renderer that drops or delays notes does less
work and would look faster. Measuring only.

  compare_render.py --plughost P --library L --kit KIT_DIR [--rate 44100] [--rounds 7] [--core 7] MIDI...

--plughost and --library may be given several times (in pairs, e.g. an older build and a newer one):
every build then takes its turn in each round, and each is compared with the peer.
"""
import argparse
import glob
import os
import re
import statistics
import struct
import subprocess
import tempfile
import time

# The share by which a render's detected onsets may miss the MIDI file's count. The detector is rough
# (within 1 % on the basic groove, 5 % under on the dense one, for either renderer); a renderer that
# plays at another tempo or drops notes misses by far more (the peer at half tempo: half of them).
ONSET_TOLERANCE = 0.1


def variable(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = value << 7 | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos


def midi_onsets(path):
    """The distinct times in seconds of a standard MIDI file's note-ons, on its tempo map."""
    data = open(path, "rb").read()
    tracks, division = struct.unpack(">HH", data[10:14])
    at, ticks, tempos = 14, set(), []
    for _ in range(tracks):
        end = at + 8 + struct.unpack(">I", data[at + 4:at + 8])[0]
        pos, tick, running = at + 8, 0, 0
        while pos < end:
            delta, pos = variable(data, pos)
            tick += delta
            status = data[pos]
            if status >= 0x80:
                pos += 1
            else:
                status = running
            if status == 0xFF:
                kind = data[pos]
                length, pos = variable(data, pos + 1)
                if kind == 0x51:
                    tempos.append((tick, int.from_bytes(data[pos:pos + 3], "big")))
                pos += length
            elif status in (0xF0, 0xF7):
                length, pos = variable(data, pos)
                pos += length
            else:
                running = status
                size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                if status & 0xF0 == 0x90 and data[pos + 1] > 0:
                    ticks.add(tick)
                pos += size
        at = end
    tempos.sort()

    def seconds(tick):
        total, start, micros = 0.0, 0, 500000
        for at_tick, new in tempos:
            if at_tick >= tick:
                break
            total += (at_tick - start) * micros / 1e6 / division
            start, micros = at_tick, new
        return total + (tick - start) * micros / 1e6 / division

    return [seconds(t) for t in sorted(ticks)]


def wav_mix(paths):
    """The sum of every channel of the WAV files (32-bit float or 16-bit) and their rate."""
    mix, rate = None, 0
    for path in paths:
        data = open(path, "rb").read()
        at = 12
        while at + 8 <= len(data):
            tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
            if tag == b"fmt ":
                channels, rate = struct.unpack("<HI", data[at + 10:at + 16])
                bits = struct.unpack("<H", data[at + 22:at + 24])[0]
            elif tag == b"data":
                count = size // (bits // 8)
                values = struct.unpack("<%d%s" % (count, "f" if bits == 32 else "h"), data[at + 8:at + 8 + size])
                scale = 1.0 if bits == 32 else 1.0 / 32768
                frames = [sum(values[i:i + channels]) * scale for i in range(0, count, channels)]
                mix = frames if mix is None else [a + b for a, b in zip(mix, frames)]
            at += 8 + size + (size & 1)
    return mix, rate


def onset_count(samples, rate, window=256, rise=2.0, gap=0.05):
    """Onsets: windows whose energy of the first difference (the attack's high end) is more than
    rise times that of the three windows before, at least gap seconds apart."""
    energies = []
    for start in range(0, len(samples) - window, window):
        piece = samples[start:start + window]
        energies.append(sum((b - a) * (b - a) for a, b in zip(piece, piece[1:])))
    count, last = 0, -1.0
    for k in range(1, len(energies)):
        if energies[k] > 1e-7 and energies[k] > rise * max(energies[max(0, k - 3):k]):
            if k * window / rate - last >= gap:
                count += 1
                last = k * window / rate
    return count


def check_onsets(who, paths, expected):
    samples, rate = wav_mix(paths)
    found = onset_count(samples, rate)
    print("  %-5s %d onsets (the MIDI file %d)" % (who, found, expected))
    if abs(found - expected) > ONSET_TOLERANCE * expected:
        raise SystemExit("%s plays %d of the MIDI file's %d onsets" % (who, found, expected))


def run(command):
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    output = process.stdout.read().decode(errors="replace")
    if status != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(command), output))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plughost", required=True, action="append")
    parser.add_argument("--library", required=True, action="append")
    parser.add_argument("--kit", required=True)
    parser.add_argument("--peer", default="/usr/bin/drumgizmo")
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--core", default="7")
    parser.add_argument("midi", nargs="+")
    args = parser.parse_args()
    if len(args.plughost) != len(args.library):
        parser.error("give one --library for every --plughost")
    out = tempfile.mkdtemp(prefix="peer-render-")
    pin = ["taskset", "-c", args.core]
    checks = []
    for midi in args.midi:
        name = os.path.splitext(os.path.basename(midi))[0]
        whos = ["ours" if len(args.plughost) == 1 else "ours%d" % (i + 1) for i in range(len(args.plughost))]
        builds = [(who, pin + [host, "--vst", library, "--midi", midi, "--rate", str(args.rate), "--outputs", "0,1",
                               "--out", os.path.join(out, "%s-%s.wav" % (name, who))])
                  for who, host, library in zip(whos, args.plughost, args.library)]
        # The length plughost renders (the file's end plus 2 s), which the peer is given in frames.
        frames = int(re.search(r"rendered (\d+) frames", run(builds[0][1])[3]).group(1))
        # speed=2: with its default of 1 this peer's MIDI file input plays a file at half its tempo, so only
        # about half of the notes fall inside the render.
        peer_out = os.path.join(out, name + "-peer")
        peer = pin + [args.peer, "-i", "midifile", "-I",
                      "file=%s,midimap=%s,speed=2" % (midi, os.path.join(args.kit, "midimap.xml")), "-o",
                      "wavfile", "-O", "file=%s,srate=%d" % (peer_out, args.rate), "-e", str(frames),
                      os.path.join(args.kit, "kit.xml")]
        checks.append((name, midi, [(who, os.path.join(out, "%s-%s.wav" % (name, who))) for who in whos], peer_out))
        runners = builds + [("peer", peer)]
        outputs = {who: os.path.join(out, "%s-%s*.wav" % (name, who)) for who in whos}
        outputs["peer"] = peer_out + "*.wav"
        results = {who: [] for who, _ in runners}
        for _ in range(args.rounds):
            for who, command in runners:
                # Every run writes new files: replacing one written moments before makes ext4 write the
                # new one back at once (its rename or its truncation on close), file-system work of tens of
                # milliseconds that would land on whichever renderer replaces.
                for path in glob.glob(outputs[who]):
                    os.remove(path)
                results[who].append(run(command)[:3])
        print("%s: %d frames at %d Hz, medians of %d interleaved rounds, load %s" %
              (name, frames, args.rate, args.rounds, open("/proc/loadavg").read().split()[0]))
        for who, _ in runners:
            wall, cpu, rss = (statistics.median(r[i] for r in results[who]) for i in range(3))
            print("  %-5s wall %6.3f s  cpu %6.3f s  peak %5.1f MiB  (walls %s)" %
                  (who, wall, cpu, rss, " ".join("%.2f" % r[0] for r in results[who])))
        peer_wall = statistics.median(r[0] for r in results["peer"])
        for who, _ in builds:
            print("  peer wall / %s: %.2fx" % (who, peer_wall / statistics.median(r[0] for r in results[who])))
    for name, midi, ours, peer_out in checks:
        expected = len(midi_onsets(midi))
        print("%s: onsets in the renders" % name)
        for who, path in ours:
            check_onsets(who, [path], expected)
        check_onsets("peer", sorted(glob.glob(peer_out + "*.wav")), expected)
    subprocess.run(["rm", "-rf", out])


if __name__ == "__main__":
    main()
