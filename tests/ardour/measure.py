#!/usr/bin/env python3
"""Measures one real-host export: where Ardour's own file lies in the Bounce take, how far they
differ there (in 24-bit steps), and how far the Bounce's stems, laid on the take's timeline by
their capture reports, sum to the take. Stems are laid by their timeline start alone, which is
exact for one segment each (the segment counts are printed). Decodes with sox; no other
dependency."""
import array, glob, json, os, subprocess, sys

captures, exported = sys.argv[1], sys.argv[2]
STEP = 1 / 8388608.0


def decode(path):
    raw = subprocess.run(['sox', path, '-t', 's32', '-'], check=True, capture_output=True).stdout
    channels = int(subprocess.run(['soxi', '-c', path], check=True, capture_output=True, text=True).stdout)
    a = array.array('i')
    a.frombytes(raw)
    return channels, [v / 2147483648.0 for v in a]


def frames(ch, data):
    return len(data) // ch


ardour_file = glob.glob(exported + '/*.wav')[0]
takes = sorted(glob.glob(captures + '/Velmora Bounce *.wav'))
assert takes, 'no take in ' + captures
take_file = takes[-1]
ca, A = decode(ardour_file)
ct, T = decode(take_file)
assert ca == ct
nA, nT = frames(ca, A), frames(ct, T)

# Probe frames of Ardour's file where it sounds, and the offset of the take that matches them all.
probes = [i for i in range(0, min(nA, 48000), 97) if abs(A[i * ca]) > 64 * STEP][:12]
assert probes, 'Ardour exported silence'
lead = None
for d in range(-4096, nT - nA + 4096):
    if all(0 <= d + i < nT and abs(T[(d + i) * ct] - A[i * ca]) <= 2 * STEP for i in probes):
        lead = d
        break
assert lead is not None, 'Ardour file not found in the take'
worst = max(abs(T[(lead + i) * ct + c] - A[i * ca + c]) for i in range(max(0, -lead), min(nA, nT - lead)) for c in range(ca))
print('take: %s  %d frames; Ardour: %d frames; Ardour\'s first frame at take frame %d; tail past Ardour\'s end %d frames; '
      'largest difference %.1f LSB' % (os.path.basename(take_file), nT, nA, lead, nT - lead - nA, worst / STEP))

folders = sorted(glob.glob(captures + '/Stems *'))
assert folders, 'no stems folder'
master = json.load(open(folders[-1] + '/master.json'))
take_start = master['timelineStartSamples']
total = [0.0] * len(T)
count = 0
for report in sorted(glob.glob(folders[-1] + '/slot-*.json')):
    r = json.load(open(report))
    cs, S = decode(report[:-5] + '.wav')
    src = take_start - r['timelineStartSamples']
    count += 1
    print('stem %s: %d frames, timeline start %d, %d segments, laid from its frame %d'
          % (os.path.basename(report), frames(cs, S), r['timelineStartSamples'], len(r['timeline']), src))
    for i in range(nT):
        j = i + src
        if 0 <= j < frames(cs, S):
            for c in range(ct):
                total[i * ct + c] += S[j * cs + min(c, cs - 1)]
worst = max(abs(total[k] - T[k]) for k in range(len(T)))
print('take timeline start %d, %d segments; %d stems sum to the take within %.1f LSB' % (take_start, len(master['timeline']), count, worst / STEP))
