#!/usr/bin/env python3
"""Same-run render comparison: plughost rendering our library's main pair (--outputs 0,1) against the
peer's command-line renderer on the same MIDI files, each pinned to one core, interleaved (ours, peer,
ours, peer ...), medians of the rounds: the wall time of the whole process (start-up, render and
teardown), its CPU time (user + system, every thread) and its peak memory. Both render the file's
length plus 2 s at one rate; the peer's kit comes from make_peer_kit.py. Measuring only.

  compare_render.py --plughost P --library L --kit KIT_DIR [--rate 44100] [--rounds 7] [--core 7] MIDI...
"""
import argparse
import os
import re
import statistics
import subprocess
import tempfile
import time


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
    parser.add_argument("--plughost", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--kit", required=True)
    parser.add_argument("--peer", default="/usr/bin/drumgizmo")
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--core", default="7")
    parser.add_argument("midi", nargs="+")
    args = parser.parse_args()
    out = tempfile.mkdtemp(prefix="peer-render-")
    pin = ["taskset", "-c", args.core]
    for midi in args.midi:
        name = os.path.splitext(os.path.basename(midi))[0]
        ours = pin + [args.plughost, "--vst", args.library, "--midi", midi, "--rate", str(args.rate),
                      "--outputs", "0,1", "--out", os.path.join(out, name + ".wav")]
        # The length plughost renders (the file's end plus 2 s), which the peer is given in frames.
        frames = int(re.search(r"rendered (\d+) frames", run(ours)[3]).group(1))
        peer = pin + [args.peer, "-i", "midifile", "-I",
                      "file=%s,midimap=%s" % (midi, os.path.join(args.kit, "midimap.xml")), "-o", "wavfile",
                      "-O", "file=%s,srate=%d" % (os.path.join(out, name + "-peer"), args.rate), "-e",
                      str(frames), os.path.join(args.kit, "kit.xml")]
        results = {"ours": [], "peer": []}
        for _ in range(args.rounds):
            for who, command in (("ours", ours), ("peer", peer)):
                results[who].append(run(command)[:3])
        print("%s: %d frames at %d Hz, medians of %d interleaved rounds, load %s" %
              (name, frames, args.rate, args.rounds, open("/proc/loadavg").read().split()[0]))
        for who in ("ours", "peer"):
            wall, cpu, rss = (statistics.median(r[i] for r in results[who]) for i in range(3))
            print("  %-4s wall %6.3f s  cpu %6.3f s  peak %5.1f MiB  (walls %s)" %
                  (who, wall, cpu, rss, " ".join("%.2f" % r[0] for r in results[who])))
        ratio = statistics.median(r[0] for r in results["peer"]) / statistics.median(r[0] for r in results["ours"])
        print("  peer wall / ours: %.2fx" % ratio)
    subprocess.run(["rm", "-rf", out])


if __name__ == "__main__":
    main()
