"""scripts/plot.py computes frequency responses from impulse responses: the
spectrum of its FFT is numpy's, the recursion at each frequency gives the
DFT of small filters whose response is known, the bands average the bins
they hold (the nearest bin when they hold none), and a job that asks for a
table alone writes it and no picture.
  plot_response_script_test.py SCRIPTS_DIR"""
import json
import math
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts"))
import plot  # noqa: E402

RATE = 48000.0


class Spectra(unittest.TestCase):
    def test_fft_power_is_the_spectrum_of_the_zero_padded_samples(self):
        rng = np.random.default_rng(7)
        for length, size in [(1, 1), (2, 2), (1000, 1024), (4096, 4096), (5000, 8192)]:
            with self.subTest(length=length):
                samples = rng.standard_normal(length)
                power, n = plot.fft_power(samples)
                self.assertEqual(n, size)
                want = np.abs(np.fft.rfft(samples, size)) ** 2
                np.testing.assert_allclose(power, want, rtol=1e-9, atol=1e-9 * want.max())

    def test_recursion_gives_known_responses(self):
        freqs = [10.0, 440.0, 6000.0, 12000.0, 23999.0, 24000.0]
        impulses = np.zeros((3, 64))
        impulses[0, 0] = 1.0  # a wire: 0 dB
        impulses[1, 5] = 0.5  # a delayed half: -6.02 dB
        impulses[2, :2] = 1.0  # two taps: |2 cos(pi f / rate)|, nothing at half the rate
        db = plot.goertzel_db(impulses, freqs, RATE)
        for k, f in enumerate(freqs):
            with self.subTest(f=f):
                self.assertAlmostEqual(db[0][k], 0.0, delta=1e-9)
                self.assertAlmostEqual(db[1][k], 20 * math.log10(0.5), delta=1e-9)
                two_taps = abs(2 * math.cos(math.pi * f / RATE))
                if f < 24000.0:
                    self.assertAlmostEqual(db[2][k], 20 * math.log10(two_taps), delta=1e-6)
                else:
                    self.assertEqual(db[2][k], -300.0)  # the floor

    def test_bands_average_the_bins_they_hold(self):
        samples = np.array([1.0, 0.5, -0.25, 0.125, 0.3])
        samples = np.concatenate([samples, np.zeros(2043)])  # 2048 points: bins 23.4375 Hz apart
        power = np.abs(np.fft.rfft(samples)) ** 2
        bin_hz = RATE / 2048
        for bands, f in [(3.0, 100.0), (3.0, 1000.0), (1.0, 5000.0), (12.0, 20000.0), (0.25, 300.0)]:
            with self.subTest(bands=bands, f=f):
                k = np.arange(len(power)) * bin_hz
                inside = (k >= f / 2 ** (0.5 / bands)) & (k <= f * 2 ** (0.5 / bands))
                want = 10 * math.log10(power[inside].mean())
                self.assertAlmostEqual(plot.smoothed_db(samples, [f], RATE, bands)[0], want, delta=1e-9)
        # A band narrower than the bins' spacing reads the nearest bin.
        short = np.array([1.0, 1.0, 0.0, 0.0])  # bins 0, 12 kHz, 24 kHz: 4, 2, 0
        self.assertAlmostEqual(plot.smoothed_db(short, [5000.0], RATE, 96.0)[0], 10 * math.log10(4.0), delta=1e-9)
        self.assertAlmostEqual(plot.smoothed_db(short, [7000.0], RATE, 96.0)[0], 10 * math.log10(2.0), delta=1e-9)
        self.assertEqual(plot.smoothed_db(short, [23000.0], RATE, 96.0)[0], -300.0)


class TableJob(unittest.TestCase):
    def test_a_table_alone_draws_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            files = []
            for k, gain in enumerate([1.0, 0.25]):
                path = os.path.join(folder, f"curve{k}.f32")
                impulse = np.zeros(256, dtype="<f4")
                impulse[0] = gain
                impulse.tofile(path)
                files.append(path)
            freqs = [10.0, 1000.0, 24000.0]
            table = os.path.join(folder, "table.f64")
            for bands in [0.0, 3.0]:
                with self.subTest(bands=bands):
                    job = {"kind": "response", "rate": RATE, "frequencies": freqs, "bands": bands, "table": table,
                           "curves": [{"label": f"c{k}", "file": f, "frames": 256} for k, f in enumerate(files)]}
                    job_path = os.path.join(folder, "job.json")
                    with open(job_path, "w") as f:
                        json.dump(job, f)
                    self.assertEqual(plot.main(["plot.py", job_path]), 0)
                    values = np.fromfile(table, dtype="<f8").reshape(2, 3)
                    np.testing.assert_allclose(values[0], 0.0, atol=1e-9)
                    np.testing.assert_allclose(values[1], 20 * math.log10(0.25), atol=1e-9)
            self.assertEqual(sorted(os.listdir(folder)), ["curve0.f32", "curve1.f32", "job.json", "table.f64"])


if __name__ == "__main__":
    unittest.main()
