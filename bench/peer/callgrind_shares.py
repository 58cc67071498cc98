#!/usr/bin/env python3
"""Groups one thread's callgrind profile (the render thread: plughost's file ending in -01) into the
render's shares by each function's own instructions, and prints the per-block figures the README
gives. The groups are name rules, listed below; whatever matches none is "other" (the engine's own
loop, MIDI ports, the effects chain, the WAV writer). Measuring only.

  callgrind_shares.py CALLGRIND_FILE BLOCKS [--members]

BLOCKS: the render's 64-frame blocks (89,513 for the grooves at 44.1 kHz, 89,578 for the near-silent
file). "without the WAV" takes off the whole of plughost's block hand-over to its writer.
"""
import re
import subprocess
import sys

# First match wins, in this order.
GROUPS = [
    ("decode kernels", [r"DecodeOMAC"]),
    ("store", [r"\bModel::", r"objectChanged", r"cBlockListeners", r"OmxThreads::isRealtimeThread"]),
    ("moving audio through the outputs",
     [r"Block::cPortData::(process|pullFirstSource|mixSources|mixOtherSources|pullThrough<\w+>)\(", r"cMergeBlock::", r"cMixerBlock::", r"cPeakMeasureBlock::",
      r"abcFilter::process\(", r"zeroChannels", r"copyChannels?\(", r"(scale|add)Channels?(Avx)?\(", r"ClearBlockUnaligned",
      r"PeakMagnitude\w*\(.*BrevanicDrums",
      r"CopyBlockUnaligned", r"MixChannelToOutputs", r"cBlockOps::", r"__mem(p?cpy|move|set)",
      r"cInternalBlockStep::finishBlock", r"cGainBlock::process\("]),
    ("voice path without the decode",
     [r"cAEVoice", r"AEVoiceKernels", r"ResamplePair", r"cAESampleWindow", r"cKVSamplerBlock::", r"cZRAudioEngine::",
      r"cAEOMACSample::", r"cAEOMACData::", r"cAELinearRamp"]),
]
ROW = re.compile(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)")


def costs(path, inclusive):
    out = subprocess.run(["callgrind_annotate", "--inclusive=" + ("yes" if inclusive else "no"), "--threshold=100",
                          path], capture_output=True, text=True, check=True).stdout
    rows = [ROW.match(line) for line in out.splitlines()]
    return [(int(m.group(1).replace(",", "")), m.group(2)) for m in rows if m]


def inclusive_of(rows, pattern):
    return next((n for n, name in rows if re.search(pattern, name)), 0)


def main():
    path, blocks = sys.argv[1], int(sys.argv[2])
    rows = costs(path, False)
    total = next(n for n, name in rows if "PROGRAM TOTALS" in name)
    sums = {name: [] for name, _ in GROUPS + [("other", [])]}
    for n, name in rows:
        if "PROGRAM TOTALS" in name:
            continue
        function = name.split(":", 1)[-1]
        group = next((g for g, patterns in GROUPS if any(re.search(p, function) for p in patterns)), "other")
        sums[group].append((n, function))
    print("total %.1f M, %d a block" % (total / 1e6, round(total / blocks)))
    for group, members in sums.items():
        share = sum(n for n, _ in members)
        print("  %-34s %8.1f M %5.1f %%" % (group, share / 1e6, 100.0 * share / total))
        if "--members" in sys.argv:
            for n, function in sorted(members, reverse=True)[:20]:
                print("      %8.2f M  %s" % (n / 1e6, function[:100]))
    inclusive = costs(path, True)
    wav = inclusive_of(inclusive, r"main::\{lambda\(float\* const\*, int, int\)#1\}>::_M_invoke")
    render = inclusive_of(inclusive, r"cZRAudioEngine::RenderBlock\(")
    fills = inclusive_of(inclusive, r"cAESampleWindow::Fill\(")
    print("  without the WAV: %d a block (the hand-over to the writer %.1f M)"
          % (round((total - wav) / blocks), wav / 1e6))
    print("  the sampler's render less the windows' fills: %.1f M" % ((render - fills) / 1e6))


if __name__ == "__main__":
    main()
