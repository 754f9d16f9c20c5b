"""lv2apply and lv2file, two LV2 hosts we did not write, run each module's
bundle over generated WAV files for a table of settings; every output must
equal `se_host render` with the same settings and block size, sample for
sample.

The block sizes: lv2file passes its --blocksize to the plug-in (options
feature) and runs blocks of it, so render gets the same --block; lv2apply
passes no block length and runs one sample at a time, so the bridge opens
the module with its default block size, 1024, which render gets too.
Every control is given in both (render then treats it as connected, as the
LV2 host's ports are). The LV2 hosts set each control in its port's unit
(T-Sieve's Cut in Hz, Gain in dB; TB-Hall's Size and Damp as coefficients,
Width and Mix in percent); render gets the volts the module's pin table
gives for that value (printed by table_volts), in volts for the ports that
have no other unit. The bridge's conversion must send exactly those volts;
TB-Hall's mappings cannot run on the audio thread (they build a model), so
its ports interpolate between prepared points and may land a few float
samples from the table's choice (lv2_bridge_tests bounds how far): render
gets the bridge's volts there. Values are exact in float, so that the host's float and
the decimal text mean the same number."""
import functools
import os
import sys

import lv2_support as s

RATE = 48000
FRAMES = 12000

# Per module: the audio input channels, the control pins with their LV2
# symbols, and the table of settings (values in the ports' units, list
# entries by number).
MODULES = {
    "se_sieve": {
        "inputs": 1,
        "symbols": {"Cut": "cut", "Q": "q", "Gain": "gain", "Mode": "mode"},
        "cases": [{"Cut": 1250, "Q": 4, "Gain": 12, "Mode": m} for m in range(9)]
        + [{"Cut": 93.5, "Q": 8, "Gain": -15, "Mode": 5}, {"Cut": 9000, "Q": 1, "Gain": 6, "Mode": 6},
           {"Cut": 24000, "Q": 2, "Gain": 0, "Mode": 0}],
    },
    "se_hall": {
        "inputs": 2,
        "symbols": {"Gate": "gate", "Size": "size", "Width": "width", "Damp": "damp", "Mix": "mix", "Mode": "mode"},
        "cases": [
            {"Gate": 0, "Size": 0.924, "Width": 50, "Damp": 0.2, "Mix": 50, "Mode": 0},
            {"Gate": 6, "Size": 0.952, "Width": 75, "Damp": 0.08, "Mix": 75, "Mode": 1},
            {"Gate": 6, "Size": 0.868, "Width": 30, "Damp": 0.32, "Mix": 25, "Mode": 2},
        ],
    },
    "se_glide": {
        "inputs": 1,
        "symbols": {"Smooth Rate": "smooth_rate"},
        "cases": [{"Smooth Rate": r} for r in (0, 1.5, 5, 7.25, 10)],
    },
    "se_purewave": {
        "inputs": 0,
        "symbols": {"Pitch": "pitch", "Freq Scale": "freq_scale"},
        "cases": [{"Pitch": 5, "Freq Scale": 0}, {"Pitch": 6.5, "Freq Scale": 0}, {"Pitch": 3.25, "Freq Scale": 0},
                  {"Pitch": 0.5, "Freq Scale": 1}, {"Pitch": -1, "Freq Scale": 0}],
    },
}


def number(v):
    return repr(float(v)) if isinstance(v, float) else str(v)


@functools.lru_cache(maxsize=None)
def volts(build_dir, module, pin, value):
    """The volts for `value` in the port's unit, as the header says."""
    args = [os.path.join(build_dir, "table_volts"), os.path.join(build_dir, module + ".so"), pin, value, str(RATE)]
    table, bridge, kind = s.run(args).stdout.split()
    if kind == "exact":
        s.expect(table == bridge, "%s %s = %s: the bridge sends %s V, the table says %s V" % (module, pin, value, bridge, table))
        return table
    return bridge


def render(build, module, case, wav_in, out, block, frames, seconds=False):
    args = [build.se_host, "render", module, "--out", out, "--block", str(block), "--rate", str(RATE), "--quiet"]
    args += ["--in", wav_in] if wav_in else []
    args += ["--seconds", "%dsmp" % frames] if seconds or not wav_in else []
    for pin, value in case.items():
        args += ["--set", "%s=%s" % (pin, volts(build.dir, module, pin, number(value)))]
    s.run(args)


def compare(label, produced, reference):
    rate, channels, data = s.read_wav(produced)
    ref_rate, ref_channels, ref_data = s.read_wav(reference)
    if not s.expect(rate == ref_rate and channels == ref_channels,
                    "%s: %d Hz x %d channels, render made %d Hz x %d" % (label, rate, channels, ref_rate, ref_channels)):
        return
    if not s.expect(len(data) == len(ref_data), "%s: %d bytes of samples, render %d" % (label, len(data), len(ref_data))):
        return
    diff = s.first_difference(data, ref_data, channels)
    s.expect(diff is None, "%s: frame %s channel %s is %r, render %r" % ((label,) + tuple(diff or (0, 0, 0, 0))))
    # A silent output would make the comparison weak.
    s.expect(any(b != 0 for b in data), label + ": the output is all zeros")


def main(build_dir):
    build = s.Build(build_dir)
    env = s.env_for(build.lv2)
    with s.temp_dir() as tmp:
        for module, setup in MODULES.items():
            wav_in = None
            if setup["inputs"]:
                wav_in = os.path.join(tmp, module + "_in.wav")
                s.write_wav(wav_in, RATE, s.test_signal(FRAMES, RATE, seed=len(module), channels=setup["inputs"]))
            # lv2file needs an input file even for a module without audio inputs.
            dummy_in = os.path.join(tmp, "silence.wav")
            s.write_wav(dummy_in, RATE, [[0.0] * FRAMES])
            for n, case in enumerate(setup["cases"]):
                label = "%s case %d %s" % (module, n, case)
                controls = [(setup["symbols"][pin], number(value)) for pin, value in case.items()]

                # lv2file, blocks of 64 and of 100 (not a power of two); without
                # --ignore-clipping it would limit the samples to +-1 itself.
                for block in (64, 100):
                    out = os.path.join(tmp, "%s_%d_lv2file_%d.wav" % (module, n, block))
                    ref = os.path.join(tmp, "%s_%d_render_%d.wav" % (module, n, block))
                    args = ["lv2file", "-i", wav_in or dummy_in, "-o", out, "-b", str(block), "--ignore-clipping"]
                    for symbol, value in controls:
                        args += ["-p", "%s:%s" % (symbol, value)]
                    s.run(args + [s.uri(module)], env=env)
                    render(build, module, case, wav_in, ref, block, FRAMES)
                    compare("lv2file -b %d, %s" % (block, label), out, ref)

                # lv2apply maps file channels to audio inputs, so it takes the modules that have some.
                if wav_in:
                    out = os.path.join(tmp, "%s_%d_lv2apply.wav" % (module, n))
                    ref = os.path.join(tmp, "%s_%d_render_1024.wav" % (module, n))
                    args = ["lv2apply", "-i", wav_in, "-o", out]
                    for symbol, value in controls:
                        args += ["-c", symbol, value]
                    s.run(args + [s.uri(module)], env=env)
                    render(build, module, case, wav_in, ref, 1024, FRAMES)
                    compare("lv2apply, " + label, out, ref)
        hall_tail(build, env, tmp)
    s.finish()


def hall_tail(build, env, tmp):
    """A burst, then 1.96 s of silence: TB-Hall's tail decays far below
    audibility, sample for sample as in render, and the module then idles.
    The bridge reports the silent inputs Static at the first all-zero block
    after a block's worth of zeros; render's input ends there (a file source
    turns Static at its end, silent after it), so both give the module the
    same statuses at the same sample."""
    frames = 2 * RATE
    burst = s.test_signal(2000, RATE, seed=7, channels=2)
    wav_in = os.path.join(tmp, "hall_burst.wav")
    s.write_wav(wav_in, RATE, [c + [0.0] * (frames - 2000) for c in burst])
    # The smallest size, full damping, wet only.
    case = {"Gate": 0, "Size": 0.728, "Width": 50, "Damp": 1, "Mix": 100, "Mode": 0}
    symbols = MODULES["se_hall"]["symbols"]
    for block in (64, 256):
        out = os.path.join(tmp, "hall_tail_%d.wav" % block)
        ref = os.path.join(tmp, "hall_tail_render_%d.wav" % block)
        args = ["lv2file", "-i", wav_in, "-o", out, "-b", str(block), "--ignore-clipping"]
        for pin, value in case.items():
            args += ["-p", "%s:%s" % (symbols[pin], number(value))]
        s.run(args + [s.uri("se_hall")], env=env)
        static_at = -(-(2000 + block) // block) * block
        render_in = os.path.join(tmp, "hall_burst_%d.wav" % block)
        s.write_wav(render_in, RATE, [c + [0.0] * (static_at - 2000) for c in burst])
        render(build, "se_hall", case, render_in, ref, block, frames, seconds=True)
        compare("lv2file -b %d, TB-Hall tail" % block, out, ref)
        _, channels, data = s.read_wav(out)
        s.expect(data[-4 * channels * block:] == bytes(4 * channels * block),
                 "lv2file -b %d, TB-Hall tail: the module never idled" % block)


if __name__ == "__main__":
    main(sys.argv[1])
