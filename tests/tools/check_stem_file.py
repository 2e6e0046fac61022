#!/usr/bin/env python3
"""Checks an NI Stems file with an MP4 parser of its own (mutagen), independent of FFmpeg.

usage: check_stem_file.py STEM_FILE METADATA_FILE [TRACKS]

Passes (exit 0) when moov/udta/stem holds exactly the metadata bytes, moov comes before the
media data, every chunk offset of every track points at the media data and the chunks of all
tracks tile it without overlapping, and only the first of the audio tracks is enabled.
Prints the first problem found and exits 1 otherwise.
"""

import struct
import sys

from mutagen.mp4 import MP4
from mutagen.mp4._atom import Atoms


def fail(message):
    print("check_stem_file: " + message)
    sys.exit(1)


def payload(atom, fileobj):
    complete, data = atom.read(fileobj)
    if not complete:
        fail("atom %r is cut short" % atom.name)
    return data


def child(atom, name):
    for c in atom.children or []:
        if c.name == name:
            return c
    return None


def chunk_table(stbl, fileobj):
    """(offset, size) of every chunk of a track, from stco/co64, stsc and stsz."""
    co = child(stbl, b"stco") or child(stbl, b"co64")
    if co is None:
        fail("a track has no chunk offset table")
    data = payload(co, fileobj)
    count, = struct.unpack(">I", data[4:8])
    width = 4 if co.name == b"stco" else 8
    offsets = list(struct.unpack(">%d%s" % (count, "I" if width == 4 else "Q"), data[8:8 + count * width]))

    data = payload(child(stbl, b"stsz"), fileobj)
    uniform, samples = struct.unpack(">II", data[4:12])
    sizes = [uniform] * samples if uniform else list(struct.unpack(">%dI" % samples, data[12:12 + 4 * samples]))

    data = payload(child(stbl, b"stsc"), fileobj)
    entries, = struct.unpack(">I", data[4:8])
    runs = [struct.unpack(">III", data[8 + 12 * i:20 + 12 * i]) for i in range(entries)]
    chunks = []
    sample = 0
    for i, (first, per_chunk, _) in enumerate(runs):
        last = runs[i + 1][0] - 1 if i + 1 < len(runs) else count
        for _ in range(first, last + 1):
            chunks.append(sum(sizes[sample:sample + per_chunk]))
            sample += per_chunk
    if sample != samples or len(chunks) != count:
        fail("chunk tables disagree (%d samples placed of %d, %d chunks of %d)" % (sample, samples, len(chunks), count))
    return list(zip(offsets, chunks))


def main():
    if len(sys.argv) < 3:
        fail("usage: check_stem_file.py STEM_FILE METADATA_FILE [TRACKS]")
    path, metadata_path = sys.argv[1], sys.argv[2]
    tracks_expected = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with open(metadata_path, "rb") as f:
        metadata = f.read()

    MP4(path)  # the whole file loads as an MP4
    with open(path, "rb") as fileobj:
        atoms = Atoms(fileobj)
        top = [a.name for a in atoms.atoms]
        if b"moov" not in top or b"mdat" not in top:
            fail("no moov or mdat at the top level: %r" % top)
        if top.index(b"moov") > top.index(b"mdat"):
            fail("moov comes after mdat")
        try:
            stem = atoms[b"moov", b"udta", b"stem"]
        except KeyError:
            fail("no moov/udta/stem box")
        if payload(stem, fileobj) != metadata:
            fail("the stem box does not hold the metadata bytes exactly")
        mdat = next(a for a in atoms.atoms if a.name == b"mdat")
        data_end = mdat.offset + mdat.length
        data_start = data_end - mdat.datalength

        moov = atoms[b"moov"]
        traks = list(moov.findall(b"trak"))
        if len(traks) != tracks_expected:
            fail("%d tracks instead of %d" % (len(traks), tracks_expected))
        all_chunks = []
        for index, trak in enumerate(traks):
            tkhd = payload(child(trak, b"tkhd"), fileobj)
            enabled = bool(tkhd[3] & 1)
            if enabled != (index == 0):
                fail("track %d is %s" % (index + 1, "enabled" if enabled else "disabled"))
            handler = payload(trak[b"mdia", b"hdlr"], fileobj)[8:12]
            if handler != b"soun":
                fail("track %d is not audio (%r)" % (index + 1, handler))
            for offset, size in chunk_table(trak[b"mdia", b"minf", b"stbl"], fileobj):
                if offset < data_start or offset + size > data_end:
                    fail("track %d has a chunk at %d..%d outside mdat %d..%d" % (
                        index + 1, offset, offset + size, data_start, data_end))
                all_chunks.append((offset, size))
        all_chunks.sort()
        position = data_start
        for offset, size in all_chunks:
            if offset != position:
                fail("chunks do not tile mdat: expected one at %d, found %d" % (position, offset))
            position += size
        if position != data_end:
            fail("chunks end at %d, mdat at %d" % (position, data_end))
    print("check_stem_file: ok")


if __name__ == "__main__":
    main()
