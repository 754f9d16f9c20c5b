"""ecasound, another LV2 host we did not write, runs each module's bundle
over generated WAV files for the settings of lv2_apply_test; every output
must equal `se_host render` with the same settings, sample for sample.

ecasound runs its chains in buffers of -b frames and gives the plug-in its
controls as the -elv2 parameters, in the order of the control input ports
(the order of the symbols in lv2_apply_test's table); a plug-in with at most
one audio input and output gets one instance per channel of the chain, so
every file here has as many channels as the module has audio inputs (one
for a module without any, whose input is silence). Its file output limits
samples to [-1, 1]; render's samples beyond are compared limited alike."""
import os
import struct
import sys

import lv2_apply_test as apply
import lv2_support as s

BLOCK = 64


def limited(data):
    """Float32 samples limited to [-1, 1], as ecasound writes them."""
    count = len(data) // 4
    samples = struct.unpack("<%df" % count, data)
    return struct.pack("<%df" % count, *(min(max(x, -1.0), 1.0) for x in samples))


def compare(label, produced, reference):
    rate, channels, data = s.read_wav(produced)
    ref_rate, ref_channels, ref_data = s.read_wav(reference)
    if not s.expect((rate, channels, len(data)) == (ref_rate, ref_channels, len(ref_data)),
                    "%s: %d Hz x %d channels x %d bytes, render %d Hz x %d x %d"
                    % (label, rate, channels, len(data), ref_rate, ref_channels, len(ref_data))):
        return
    diff = s.first_difference(data, limited(ref_data), channels)
    s.expect(diff is None, "%s: frame %s channel %s is %r, render %r" % ((label,) + tuple(diff or (0, 0, 0, 0))))
    s.expect(any(b != 0 for b in data), label + ": the output is all zeros")


def main(build_dir):
    build = s.Build(build_dir)
    env = s.env_for(build.lv2)
    with s.temp_dir() as tmp:
        for module, setup in apply.MODULES.items():
            channels = max(setup["inputs"], 1)
            wav_in = os.path.join(tmp, module + "_in.wav")
            if setup["inputs"]:
                s.write_wav(wav_in, apply.RATE, s.test_signal(apply.FRAMES, apply.RATE, seed=len(module), channels=channels))
            else:
                s.write_wav(wav_in, apply.RATE, [[0.0] * apply.FRAMES])
            for n, case in enumerate(setup["cases"]):
                label = "ecasound -b %d, %s case %d %s" % (BLOCK, module, n, case)
                out = os.path.join(tmp, "%s_%d_ecasound.wav" % (module, n))
                ref = os.path.join(tmp, "%s_%d_render.wav" % (module, n))
                params = ",".join(apply.number(case[pin]) for pin in setup["symbols"])
                fmt = "-f:f32_le,%d,%d" % (channels, apply.RATE)
                s.run(["ecasound", "-q", "-z:nodb", "-b:%d" % BLOCK, fmt, "-i", wav_in, fmt, "-o", out,
                       "-elv2:%s,%s" % (s.uri(module), params)], env=env)
                apply.render(build, module, case, wav_in if setup["inputs"] else None, ref, BLOCK, apply.FRAMES)
                compare(label, out, ref)
    s.finish()


if __name__ == "__main__":
    main(sys.argv[1])
