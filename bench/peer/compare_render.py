#!/usr/bin/env python3
"""Same-run render comparison: plughost rendering our library's main pair (--outputs 0,1) against the
peer's command-line renderer on the same MIDI files, each pinned to one core, interleaved (ours, peer,
ours, peer ...), medians of the rounds: the wall time of the whole process (start-up, render and
teardown), its CPU time (user + system, every thread) and its peak memory. Both render the file's
length plus 2 s at one rate; the peer's kit comes from make_peer_kit.py. Measuring only.

  compare_render.py --plughost P --library L --kit KIT_DIR [--rate 44100] [--rounds 7] [--core 7] MIDI...

--plughost and --library may be given several times (in pairs, e.g. an older build and a newer one):
every build then takes its turn in each round, and each is compared with the peer.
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
    for midi in args.midi:
        name = os.path.splitext(os.path.basename(midi))[0]
        builds = [("ours" if len(args.plughost) == 1 else "ours%d" % (i + 1),
                   pin + [host, "--vst", library, "--midi", midi, "--rate", str(args.rate), "--outputs", "0,1",
                          "--out", os.path.join(out, name + ".wav")])
                  for i, (host, library) in enumerate(zip(args.plughost, args.library))]
        # The length plughost renders (the file's end plus 2 s), which the peer is given in frames.
        frames = int(re.search(r"rendered (\d+) frames", run(builds[0][1])[3]).group(1))
        peer = pin + [args.peer, "-i", "midifile", "-I",
                      "file=%s,midimap=%s" % (midi, os.path.join(args.kit, "midimap.xml")), "-o", "wavfile",
                      "-O", "file=%s,srate=%d" % (os.path.join(out, name + "-peer"), args.rate), "-e",
                      str(frames), os.path.join(args.kit, "kit.xml")]
        runners = builds + [("peer", peer)]
        results = {who: [] for who, _ in runners}
        for _ in range(args.rounds):
            for who, command in runners:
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
    subprocess.run(["rm", "-rf", out])


if __name__ == "__main__":
    main()
