#!/usr/bin/env python3
"""Gives the Velmora Bounce plug-in of a saved Ardour session a linked track and automatic sending
(its state as the plug-in itself writes it), in the VST3 chunk or the LV2 state file."""
import base64, glob, re, struct, sys

session = sys.argv[1]
LINK = ('<?xml version="1.0" encoding="UTF-8"?> <VelmoraBounce artistId="a1" projectId="p1" trackId="t1" '
        'artistName="The Artist" projectName="First" trackTitle="Song" coverUrl="" editorWidth="760" '
        'editorHeight="600" autoSend="1" forApproval="0" server="velmora-debug"/>').encode()
TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def relink(blob):
    assert blob[:4] == b'VC2!', blob[:16]
    size = struct.unpack('<I', blob[4:8])[0]
    return b'VC2!' + struct.pack('<I', len(LINK) + 1) + LINK + b'\0' + blob[8 + size:]


def from_juce64(text):
    size, chars = text.split('.', 1)
    value = 0
    for i, ch in enumerate(chars):
        value |= TABLE.index(ch) << (6 * i)
    return value.to_bytes(int(size) + 1, 'little')[:int(size)]


def to_juce64(data):
    value = int.from_bytes(data, 'little')
    count = (len(data) * 8 + 5) // 6
    return str(len(data)) + '.' + ''.join(TABLE[(value >> (6 * i)) & 63] for i in range(count))


ardour = glob.glob(session + '/*.ardour')[0]
text = open(ardour).read()
changed = 0

def vst3(match):
    global changed
    data = base64.b64decode(match.group(1))
    assert data[:4] == b'VST3'
    offset = struct.unpack('<q', data[40:48])[0]
    component = relink(data[48:offset])
    tail = data[offset:]
    assert tail[:4] == b'List' and tail[8:12] == b'Comp'
    tail = tail[:12] + struct.pack('<qq', 48, len(component)) + tail[28:]
    changed += 1
    return '<chunk>' + base64.b64encode(data[:40] + struct.pack('<q', 48 + len(component)) + component + tail).decode() + '</chunk>'

# Only the Bounce plug-in's chunk (the one whose state names VelmoraBounce).
def maybe(match):
    return vst3(match) if b'VelmoraBounce' in base64.b64decode(match.group(1)) else match.group(0)

text = re.sub(r'<chunk>([^<]*)</chunk>', maybe, text)
open(ardour, 'w').write(text)

for ttl in glob.glob(session + '/plugins/*/*/state.ttl'):
    t = open(ttl).read()
    m = re.search(r'(<https://velmora.example/plugins/bounce:StateString> ")([^"]*)(")', t)
    if m:
        t = t[:m.start(2)] + to_juce64(relink(from_juce64(m.group(2)))) + t[m.end(2):]
        open(ttl, 'w').write(t)
        changed += 1

print('relinked', changed)
sys.exit(0 if changed == 1 else 1)
