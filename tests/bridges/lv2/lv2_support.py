"""What the LV2 client tests share: the build's paths, an environment in
which the LV2 tools see the build's bundles only, commands with a time
limit, and 32-bit float WAV files written and read without any library."""
import math
import os
import struct
import subprocess
import sys
import tempfile

URI_PREFIX = "urn:se-modules:lv2:"


class Build:
    def __init__(self, build_dir):
        self.dir = os.path.abspath(build_dir)
        self.lv2 = os.path.join(self.dir, "lv2")
        self.se_host = os.path.join(self.dir, "se_host")

    def bundle(self, module):
        return os.path.join(self.lv2, module + ".lv2")


def uri(module):
    return URI_PREFIX + module


def env_for(lv2_path, **extra):
    env = dict(os.environ)
    env["LV2_PATH"] = lv2_path
    env.update(extra)
    return env


def run(args, env=None, timeout=60, stdin=None, check=True):
    """Runs a command; fails the test with its output when it exits non-zero
    (if `check`), dies of a signal, or outlasts `timeout` seconds."""
    try:
        done = subprocess.run(args, env=env, timeout=timeout, input=stdin, capture_output=True, text=True)
    except subprocess.TimeoutExpired:
        fail("timed out after %d s: %s" % (timeout, " ".join(args)))
    if done.returncode < 0:
        fail("%s died of signal %d\n%s%s" % (args[0], -done.returncode, done.stdout, done.stderr))
    if check and done.returncode != 0:
        fail("%s exited with %d\n%s%s" % (" ".join(args), done.returncode, done.stdout, done.stderr))
    return done


FAILURES = []


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message):
    """Records a failed expectation and goes on; finish() reports them all."""
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def finish():
    if FAILURES:
        print("%d expectation(s) failed" % len(FAILURES))
        sys.exit(1)
    print("ok")
    sys.exit(0)


def write_wav(path, rate, channels):
    """Writes 32-bit float WAV (format tag 3); `channels` is a list of
    equally long lists of numbers, each rounded to float once."""
    frames = len(channels[0])
    data = bytearray()
    for k in range(frames):
        for channel in channels:
            data += struct.pack("<f", channel[k])
    count = len(channels)
    fmt = struct.pack("<HHIIHH", 3, count, rate, rate * 4 * count, 4 * count, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"fact" + struct.pack("<II", 4, frames)
    body += b"data" + struct.pack("<I", len(data)) + bytes(data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """(rate, channel count, raw float32 bytes interleaved) of a float WAV,
    plain or extensible."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        fail(path + " is no WAV file")
    at, rate, count, bits, tag, data = 12, 0, 0, 0, 0, None
    while at + 8 <= len(blob):
        chunk, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        body = blob[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            tag, count, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
        elif chunk == b"data":
            data = body
        at += 8 + size + (size & 1)
    if tag != 3 or bits != 32 or data is None:
        fail("%s is not 32-bit float WAV (tag %d, %d bits)" % (path, tag, bits))
    return rate, count, data


def first_difference(a, b, channels):
    """Frame and channel of the first sample that differs, with both values;
    None when the two are equal sample for sample (bit for bit)."""
    n = min(len(a), len(b)) // 4
    for i in range(n):
        if a[4 * i:4 * i + 4] != b[4 * i:4 * i + 4]:
            x = struct.unpack("<f", a[4 * i:4 * i + 4])[0]
            y = struct.unpack("<f", b[4 * i:4 * i + 4])[0]
            return (i // channels, i % channels, x, y)
    return None


def test_signal(frames, rate, seed, channels=1):
    """Deterministic test audio: two sines and a little noise, with a few
    steps, below full scale."""
    state = seed * 2654435761 % 4294967296 or 1
    out = []
    for c in range(channels):
        samples = []
        for k in range(frames):
            state = (state * 1664525 + 1013904223) % 4294967296
            noise = state / 4294967296.0 - 0.5
            t = k / rate
            step = 0.2 if (k // 3000) % 2 else -0.1
            samples.append(0.3 * math.sin(2 * math.pi * (220 + 110 * c) * t) + 0.1 * math.sin(2 * math.pi * 3100 * t)
                           + 0.05 * noise + step)
        out.append(samples)
    return out


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="se_lv2_test_")
