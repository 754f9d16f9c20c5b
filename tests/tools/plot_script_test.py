"""scripts/plot.py draws a file's samples in the units the job names: a
plain file against full scale (a sine of amplitude 0.5 reads -6 dBFS in the
spectrum), a module's output in volts (the same samples are 5 V peak,
+14 dB re 1 V), with axis labels and colour bars that say which.
  plot_script_test.py SCRIPTS_DIR"""
import math
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts"))
import plot  # noqa: E402

RATE = 48000


class FileUnits(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        # A sine of amplitude 0.5 near 1 kHz, on a bin of the spectrum's
        # 8192-point windows, so that its peak reads its amplitude.
        t = np.arange(RATE) / RATE
        self.path = os.path.join(self.tmp.name, "sine.f32")
        (0.5 * np.sin(2 * math.pi * (RATE * 171 / 8192) * t)).astype("<f4").tofile(self.path)

    def tearDown(self):
        plot.plt.close("all")
        self.tmp.cleanup()

    def job(self, units):
        job = {"rate": RATE, "channels": [{"label": "left", "file": self.path, "frames": RATE}]}
        if units:
            job["units"] = units
        return job

    def test_signal_levels_and_labels(self):
        for units, amplitude, level, peak_db, top in [
            ("full scale", "Amplitude (full scale)", "Level (dBFS)", 20 * math.log10(0.5), 0.5),
            ("volts", "Amplitude (V)", "Level (dB re 1 V peak)", 20 * math.log10(5.0), 5.0),
            (None, "Amplitude (V)", "Level (dB re 1 V peak)", 20 * math.log10(5.0), 5.0),  # a module's default
        ]:
            with self.subTest(units=units):
                wave_ax, detail_ax, spec_ax = plot.draw_signal(self.job(units)).axes
                self.assertEqual(wave_ax.get_ylabel(), amplitude)
                self.assertEqual(detail_ax.get_ylabel(), amplitude)
                self.assertEqual(spec_ax.get_ylabel(), level)
                self.assertAlmostEqual(max(detail_ax.lines[0].get_ydata()), top, delta=top * 1e-3)
                self.assertAlmostEqual(max(spec_ax.lines[0].get_ydata()), peak_db, delta=0.05)

    def test_spectrogram_colour_bar(self):
        for units, label in [("full scale", "dBFS"), ("volts", "dB re 1 V peak")]:
            with self.subTest(units=units):
                figure = plot.draw_spectrogram(self.job(units))
                self.assertEqual(figure.axes[-1].get_ylabel(), label)


if __name__ == "__main__":
    unittest.main()
