#!/usr/bin/env python3
"""Writes our built default kit as a kit of the peer renderer used in the render comparison: its
kit XML, one instrument file per kit piece and stroke type, a MIDI map with our kit's notes, and the
samples decoded to WAV by our own omac_dump (what the sampler plays, not the sources make_kit read).

  make_peer_kit.py SOUND_DIR OMAC_DUMP OUT_DIR

SOUND_DIR is the built "sound" folder (build/bench/plugin/installData/installData_sound), whose
kit.kvsampler gives the notes and make_kit's file names the layers (<id>_<stroke>_<channel>_vNNa.omac);
the pieces' ids from the .kpinfo files' names. A layer's power is its peak, so the
peer picks louder layers for higher velocities as our velocity ranges do. Measuring only."""
import os
import struct
import subprocess
import sys
from xml.sax.saxutils import quoteattr


def peak_of_float_wav(path):
    data = open(path, "rb").read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            body = data[at + 8:at + 8 + size]
            values = struct.unpack("<%df" % (len(body) // 4), body)
            return max(abs(v) for v in values) if values else 0.0
        at += 8 + size + (size & 1)
    raise SystemExit("%s: no data chunk" % path)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sound, omac_dump, out = sys.argv[1:]
    lines = open(os.path.join(sound, "kit.kvsampler")).read().split("\n")
    notes = lines[lines.index("MidiNote\tKPSlot\tStrokeType\tOwnGroup\tChokeGroup") + 1:]
    notes = [l.split("\t") for l in notes if l.strip() and not l.startswith("---")]

    # Slot name -> id: a .kpinfo file's "Name" row holds its piece's name.
    ids = {}
    for name in sorted(os.listdir(sound)):
        if name.endswith(".kpinfo"):
            for row in open(os.path.join(sound, name), errors="replace").read().split("\n"):
                if row.startswith("Name\t"):
                    ids.setdefault(row[len("Name\t"):].strip(), name[:-len(".kpinfo")])
    os.makedirs(os.path.join(out, "samples"), exist_ok=True)
    os.makedirs(os.path.join(out, "instruments"), exist_ok=True)

    instruments = []
    for slot, stroke in sorted({(n[1], n[2]) for n in notes}):
        if slot not in ids:
            raise SystemExit("no .kpinfo names the slot %s" % slot)
        prefix = "%s_%s_" % (ids[slot], stroke)
        layers = sorted(f for f in os.listdir(sound) if f.startswith(prefix) and f.endswith(".omac"))
        if not layers:
            raise SystemExit("no layers for %s" % prefix)
        samples = []
        for layer in layers:
            wav = os.path.join("samples", layer[:-len(".omac")] + ".wav")
            subprocess.run([omac_dump, os.path.join(sound, layer), "--wav", os.path.join(out, wav)],
                           check=True, stdout=subprocess.DEVNULL)
            samples.append((layer[:-len(".omac")], wav, peak_of_float_wav(os.path.join(out, wav))))
        name = "%s_%s" % (slot, stroke)
        xml = ['<?xml version="1.0" encoding="UTF-8"?>', '<instrument version="2.0" name=%s>' % quoteattr(name),
               " <samples>"]
        for sample, wav, power in samples:
            xml.append('  <sample name=%s power="%.6f">' % (quoteattr(sample), max(power, 1e-6)))
            for channel in ("L", "R"):  # the mono layer on both sides, as our main pair plays it
                xml.append('   <audiofile channel="%s" file=%s filechannel="1"/>' % (channel, quoteattr("../" + wav)))
            xml.append("  </sample>")
        xml += [" </samples>", "</instrument>", ""]
        open(os.path.join(out, "instruments", name + ".xml"), "w").write("\n".join(xml))
        instruments.append(name)

    kit = ['<?xml version="1.0" encoding="UTF-8"?>', '<drumkit version="2.0" name="peer-default-kit">',
           " <channels>", '  <channel name="L"/>', '  <channel name="R"/>', " </channels>", " <instruments>"]
    for name in instruments:
        kit.append('  <instrument name=%s file=%s>' % (quoteattr(name), quoteattr("instruments/%s.xml" % name)))
        kit.append('   <channelmap in="L" out="L" main="true"/>')
        kit.append('   <channelmap in="R" out="R" main="true"/>')
        kit.append("  </instrument>")
    kit += [" </instruments>", "</drumkit>", ""]
    open(os.path.join(out, "kit.xml"), "w").write("\n".join(kit))

    midimap = ['<?xml version="1.0" encoding="UTF-8"?>', "<midimap>"]
    for note, slot, stroke in ((n[0], n[1], n[2]) for n in notes):
        midimap.append(' <map note="%s" instr=%s/>' % (note, quoteattr("%s_%s" % (slot, stroke))))
    midimap += ["</midimap>", ""]
    open(os.path.join(out, "midimap.xml"), "w").write("\n".join(midimap))
    print("%d instruments, %d notes in %s" % (len(instruments), len(notes), out))


if __name__ == "__main__":
    main()
