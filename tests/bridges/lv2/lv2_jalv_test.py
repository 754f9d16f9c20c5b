"""Each plug-in in jalv, a real-time LV2 host, on a JACK server with the
dummy driver (no sound card): for several seconds the host keeps running,
no xrun is reported, and a control change typed on jalv's console takes
effect in the audio, recorded with jack_rec. Purewave is the source for
the others.

The server gets a private name (JACK_DEFAULT_SERVER), so it meets no other
JACK user on the machine; every process started here is stopped by its own
id, with time limits throughout."""
import math
import os
import signal
import struct
import subprocess
import sys
import time

import lv2_failure_test
import lv2_support as s

RATE = 48000
PERIOD = 1024
RECORD_SECONDS = 4
CHANGE_AT = 2.0  # seconds into the recording

# Per plug-in: the starting controls (in the ports' units: Cut in Hz, Mix in
# percent, Size as the combs' feedback; Gate and Smooth Rate in volts), the
# console command, and what must change in the recorded output: "louder" or
# "departs" (from being equal to the input, recorded beside it, to differing
# from it).
TARGETS = [
    # A 1760 Hz tone: a low pass at 55 Hz keeps little of it, a high pass keeps it.
    ("se_sieve", ["cut=55", "mode=0"], "set mode 4", "louder"),
    # Gated with the gate shut and the mix fully wet: silence until the gate opens.
    ("se_hall", ["mode=2", "mix=100", "gate=0", "size=0.868"], "set gate 6", "louder"),
    # Without smoothing (0 V) the output is the input; at 3 V the ramps reshape it.
    ("se_glide", ["smooth_rate=0"], "set smooth_rate 3", "departs"),
]


class Processes:
    """Every process started, stopped at the end whatever happens."""

    def __init__(self):
        self.started = []

    def start(self, args, env, log, stdin=None):
        p = subprocess.Popen(args, env=env, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                try:
                    if p.stdin:
                        p.stdin.close()
                except OSError:
                    pass
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)


def read_samples(path):
    """Channels of a PCM (16/24/32-bit) or float WAV as lists of floats."""
    with open(path, "rb") as f:
        blob = f.read()
    at, tag, count, bits, data = 12, 0, 0, 0, b""
    while at + 8 <= len(blob):
        chunk, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        body = blob[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            tag, count = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
        elif chunk == b"data":
            data = body
        at += 8 + size + (size & 1)
    width = bits // 8
    frames = len(data) // (width * count)
    channels = [[] for _ in range(count)]
    for i in range(frames * count):
        raw = data[i * width:(i + 1) * width]
        if tag == 3:
            v = struct.unpack("<f", raw)[0]
        else:
            v = int.from_bytes(raw, "little", signed=True) / float(1 << (bits - 1))
        channels[i % count].append(v)
    return channels


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / max(1, len(samples)))


def crossings(samples):
    return sum(1 for a, b in zip(samples, samples[1:]) if a < 0.0 <= b)


def windows(channel):
    """The recording before and after the change, leaving out half a second
    around it (the console's delay) and the first half second."""
    a = channel[int(0.5 * RATE):int((CHANGE_AT - 0.25) * RATE)]
    b = channel[int((CHANGE_AT + 0.75) * RATE):]
    return a, b


def wait_for_ports(client, env, timeout=30):
    """The client's JACK ports, once it has made them. A jack_lsp that hangs
    (the server busy with a client's arrival) is stopped and asked again."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            listed = subprocess.run(["jack_lsp"], env=env, timeout=5, capture_output=True, text=True).stdout.split()
        except subprocess.TimeoutExpired:
            continue
        ports = [p for p in listed if p.startswith(client + ":")]
        if ports:
            return ports
        time.sleep(0.1)
    s.fail("jalv client %s made no JACK ports within %d s" % (client, timeout))


def start_jalv(procs, env, tmp, module, client, controls):
    log = open(os.path.join(tmp, client + ".log"), "w")
    args = ["jalv", "-x", "-n", client]
    for c in controls:
        args += ["-c", c]
    p = procs.start(args + [s.uri(module)], env, log, stdin=subprocess.PIPE)
    ports = wait_for_ports(client, env)
    return p, ports


def command(p, text):
    p.stdin.write((text + "\n").encode())
    p.stdin.flush()


def record(procs, env, tmp, name, ports, change):
    """Records `ports` for RECORD_SECONDS, running `change` CHANGE_AT seconds in."""
    path = os.path.join(tmp, name + ".wav")
    log = open(os.path.join(tmp, name + "_rec.log"), "w")
    rec = procs.start(["jack_rec", "-f", path, "-d", str(RECORD_SECONDS), "-b", "32"] + ports, env, log)
    time.sleep(CHANGE_AT)
    change()
    try:
        rec.wait(timeout=RECORD_SECONDS + 10)
    except subprocess.TimeoutExpired:
        s.fail("jack_rec did not finish recording " + name)
    s.expect(rec.returncode == 0, "jack_rec for %s exited with %s" % (name, rec.returncode))
    return read_samples(path)


def stop_jalv(p, tmp, client):
    """Ends jalv as a user does (end of input) and checks it was alive until then."""
    s.expect(p.poll() is None, "jalv %s stopped by itself (exit %s); its log:\n%s" %
             (client, p.returncode, open(os.path.join(tmp, client + ".log")).read()))
    p.stdin.close()
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        s.expect(False, "jalv %s did not exit at the end of its input" % client)
        return
    s.expect(p.returncode == 0, "jalv %s exited with %d" % (client, p.returncode))


def main():
    procs = Processes()
    with s.temp_dir() as tmp:
        build = s.Build(sys.argv[1])
        env = s.env_for(build.lv2, JACK_DEFAULT_SERVER="se_lv2_test_%d" % os.getpid(), JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1")
        try:
            jack_log_path = os.path.join(tmp, "jackd.log")
            jackd = procs.start(["jackd", "--no-realtime", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)], env,
                                open(jack_log_path, "w"))
            s.run(["jack_wait", "-w", "-t", "10"], env=env, timeout=20)

            # Purewave, the source: its pitch changes from 7 V (1760 Hz) to 4 V (220 Hz).
            src, src_ports = start_jalv(procs, env, tmp, "se_purewave", "src", ["pitch=7"])
            tone = record(procs, env, tmp, "purewave", ["src:signal_out"], lambda: command(src, "set pitch 4"))[0]
            a, b = windows(tone)
            ratio = crossings(a) / max(1, crossings(b)) * len(b) / len(a)
            s.expect(abs(ratio - 8.0) < 0.5, "Purewave: pitch 7 V -> 4 V changed the frequency by %.2f, not 8" % ratio)
            command(src, "set pitch 7")

            for module, controls, change, effect in TARGETS:
                client = "t_" + module
                p, ports = start_jalv(procs, env, tmp, module, client, controls)
                inputs = [q for q in ports if q.endswith("_in") or q.endswith("_in_mono") or q.endswith(":input")]
                outputs = [q for q in ports if q not in inputs]
                for q in inputs:
                    s.run(["jack_connect", "src:signal_out", q], env=env, timeout=10)
                channels = record(procs, env, tmp, module, ["src:signal_out"] + outputs, lambda: command(p, change))
                source, channels = channels[0], channels[1:]
                for n, channel in enumerate(channels):
                    if effect == "departs":
                        (sa, sb), (a, b) = windows(source), windows(channel)
                        before = max(abs(x - y) for x, y in zip(sa, a))
                        after = max(abs(x - y) for x, y in zip(sb, b))
                        s.expect(before < 1e-6 and after > 0.05, "%s output %d: \"%s\" should make it depart from the "
                                 "input; largest difference %.3g before, %.3g after" % (module, n, change, before, after))
                        continue
                    a, b = windows(channel)
                    before, after = rms(a), rms(b)
                    s.expect(after > 3 * before + 1e-4, "%s output %d: \"%s\" should make it %s; RMS %.3g before, %.3g after" %
                             (module, n, change, effect, before, after))
                stop_jalv(p, tmp, client)
            stop_jalv(src, tmp, "src")

            # Bundles that cannot work: jalv says it could not instantiate and leaves with an error.
            for what, bundle, reason in lv2_failure_test.broken_bundles(build, tmp):
                bad_env = dict(env, LV2_PATH=os.path.dirname(bundle))
                done = s.run(["jalv", "-n", "broken", s.uri("se_glide")], env=bad_env, stdin="", check=False, timeout=30)
                said = done.stdout + done.stderr
                s.expect(done.returncode > 0 and "failed to instantiate" in said.lower() and reason in said,
                         "jalv, %s: exit %d, expected a failure to instantiate (%s):\n%s" %
                         (what, done.returncode, reason, said))
            s.expect(jackd.poll() is None, "jackd stopped during the test")
        finally:
            procs.stop_all()
        logs = ""
        for name in os.listdir(tmp):
            if name.endswith(".log"):
                logs += open(os.path.join(tmp, name), errors="replace").read()
        s.expect("xrun" not in logs.lower(), "an xrun was reported:\n" + "\n".join(
            line for line in logs.splitlines() if "xrun" in line.lower()))
    s.finish()


if __name__ == "__main__":
    main()
