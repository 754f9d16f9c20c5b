#!/usr/bin/env python3
"""Draws se_host's pictures from a job file that se_host writes.

    plot.py JOB.json

The job names its kind and the picture to write ("out"); samples come as raw
little-endian float32 files (one per channel or curve). Kinds:
  response  {"frequencies": [...], "curves": [{"label", "file", "frames"}],
            "rate", "bands"}: the magnitude response of each impulse
            response at the frequencies given, in dB: the DFT at each
            frequency, or with "bands" > 0 the power averaged over a band
            1/bands of an octave wide around it. With "table" the dB values
            are also written there (float64, curve after curve); a job with
            a table and no "out" draws nothing and needs no matplotlib.
  impulse   {"channels": [{"label", "file", "frames"}], "rate"}: impulse
            response and its energy decay (backward-integrated, in dB)
  signal    {"channels": [...], "rate", "units"}: the waveform (an overview
            of the whole file and the samples themselves around its loudest
            moment) and the averaged spectrum
  spectrogram {"channels": [...], "rate", "units"}: level over time and
            frequency
Every channel and curve carries a label (a pin name where se_host knows
it). Impulse responses are a module's outputs, in volts (1.0 stands for
10 V). A file's samples are drawn in volts when "units" is "volts" (the file
is a module's output) and against full scale, levels in dBFS, when it is
"full scale" (a plain file). Level axes are fitted to the data they show.

The picture is written under a temporary name and renamed, so a failure
leaves nothing behind. Needs matplotlib and numpy (a table alone, numpy only).
"""
import json
import math
import os
import shutil
import sys

import numpy as np

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError as missing:
    # A table of numbers needs numpy alone; a picture raises this again.
    plt = None
    MATPLOTLIB_MISSING = missing

VOLTS_PER_UNIT = 10.0


def sample_units(job):
    """(factor, amplitude label, level unit) for a file's samples: volts
    for a module's output, full scale for a plain file."""
    if job.get("units", "volts") == "volts":
        return VOLTS_PER_UNIT, "Amplitude (V)", "dB re 1 V peak"
    return 1.0, "Amplitude (full scale)", "dBFS"


def fail(message):
    print("plot.py: error: " + message, file=sys.stderr)
    sys.exit(1)


def load_channel(channel):
    data = np.memmap(channel["file"], dtype="<f4", mode="r")
    return data[: int(channel["frames"])]


def fit_db_limits(arrays, span, margin=3.0, robust=False):
    """Limits for a dB axis that hold the data: from its top down to its
    bottom (or the 1st percentile, for noisy data), at most `span` dB, at
    least 12 dB, with a margin."""
    values = [np.asarray(a, dtype=float) for a in arrays]
    values = np.concatenate([v[np.isfinite(v)] for v in values]) if values else np.array([])
    if values.size == 0:
        return None
    top = values.max()
    bottom = np.percentile(values, 1.0) if robust else values.min()
    bottom = max(bottom, top - span)
    if top - bottom < 12.0:
        middle = (top + bottom) / 2.0
        top, bottom = middle + 6.0, middle - 6.0
    return bottom - margin, top + margin


def envelope(samples, columns=2000):
    """Min and max per column, so an hour of audio draws like a second."""
    n = len(samples)
    if n <= columns * 4:
        t = np.arange(n)
        return t, np.asarray(samples), None
    step = n // columns
    usable = np.asarray(samples[: step * columns]).reshape(columns, step)
    t = np.arange(columns) * step + step / 2
    return t, usable.min(axis=1), usable.max(axis=1)


def log_frequency_axis(ax, lo, hi):
    ax.set_xscale("log")
    ax.set_xlim(lo, hi)
    ax.set_xlabel("Frequency (Hz)")
    ax.grid(True, which="major", alpha=0.5)
    ax.grid(True, which="minor", alpha=0.15)


# The response tables are computed in numpy's elementwise arithmetic, each
# product and sum rounded once in the order written here, with the maths
# library's cos, sin, pow and log10: a table reads the same digits whatever
# FFT numpy ships with, on every machine with the same maths library.


def goertzel_db(impulses, freqs, rate):
    """20 log10 |H(f)| of each impulse response (a row of `impulses`) at each
    of `freqs`, by the Goertzel recursion in double over all rows and
    frequencies at once (floored at -300 dB)."""
    c = np.array([2.0 * math.cos(2.0 * math.pi * f / rate) for f in freqs])
    s1 = np.zeros((impulses.shape[0], len(freqs)))
    s2 = np.zeros_like(s1)
    s0 = np.empty_like(s1)
    for x in impulses.T:
        np.multiply(c, s1, out=s0)  # s0 = x + c s1 - s2
        s0 += x[:, None]
        s0 -= s2
        s2, s1, s0 = s1, s0, s2
    power = s1 * s1 + s2 * s2 - c * s1 * s2
    magnitude = np.sqrt(np.where(0.0 < power, power, 0.0))
    return [[20.0 * math.log10(1e-15 if m < 1e-15 else m) for m in row] for row in magnitude.tolist()]


def fft_power(samples):
    """|X[k]|^2 for k = 0 .. n/2 of the samples zero-padded to a power of two
    n: an in-place radix-2 FFT (bit reversal, then butterflies whose twiddle
    factor advances by one complex product per step)."""
    n = 1
    while n < len(samples):
        n <<= 1
    bits = n.bit_length() - 1
    index = np.arange(n)
    order = np.zeros(n, dtype=np.int64)
    for b in range(bits):
        order |= ((index >> b) & 1) << (bits - 1 - b)
    padded = np.zeros(n)
    padded[: len(samples)] = samples
    re, im = padded[order], np.zeros(n)
    length = 2
    while length <= n:
        half = length // 2
        theta = -2.0 * math.pi / length
        step = complex(math.cos(theta), math.sin(theta))
        twiddles = [1.0 + 0.0j] * half
        for k in range(1, half):
            twiddles[k] = twiddles[k - 1] * step
        wr = np.array([w.real for w in twiddles])
        wi = np.array([w.imag for w in twiddles])
        re2, im2 = re.reshape(-1, length), im.reshape(-1, length)
        ar, ai = re2[:, :half].copy(), im2[:, :half].copy()
        xr, xi = re2[:, half:], im2[:, half:]
        br = xr * wr - xi * wi
        bi = xr * wi + xi * wr
        re2[:, :half], im2[:, :half] = ar + br, ai + bi
        re2[:, half:], im2[:, half:] = ar - br, ai - bi
        length <<= 1
    bins = n // 2 + 1
    return re[:bins] * re[:bins] + im[:bins] * im[:bins], n


def round_half_away(x):
    whole = math.floor(x)
    return whole + 1.0 if x - whole >= 0.5 else float(whole)


def smoothed_db(samples, freqs, rate, bands):
    """The response in dB at each of `freqs`, averaged in power over a band
    1/bands of an octave wide around it: the bins of the spectrum within the
    band (the nearest bin when the band holds none), summed through a running
    total (floored at -300 dB)."""
    power, n = fft_power(samples)
    bins = len(power)
    total = np.concatenate(([0.0], np.cumsum(power))).tolist()
    bin_hz = rate / n
    half_band = 2.0 ** (0.5 / bands)

    def bin_at(hz):
        return int(min(max(hz / bin_hz, 0.0), float(bins - 1)))

    db = []
    for f in freqs:
        lo, hi = bin_at(float(math.ceil(f / half_band / bin_hz)) * bin_hz), bin_at(f * half_band)
        if hi < lo:
            lo = hi = bin_at(round_half_away(f / bin_hz) * bin_hz)
        average = (total[hi + 1] - total[lo]) / (hi - lo + 1)
        db.append(10.0 * math.log10(1e-30 if average < 1e-30 else average))
    return db


def response_db(job):
    """The dB curves of a response job, one per entry of "curves"."""
    rate = float(job["rate"])
    freqs = [float(f) for f in job["frequencies"]]
    bands = float(job.get("bands", 0.0))
    impulses = [np.asarray(load_channel(curve), dtype=float) for curve in job["curves"]]
    if bands > 0.0:
        return [smoothed_db(h, freqs, rate, bands) for h in impulses]
    return goertzel_db(np.stack(impulses), freqs, rate)


def draw_response(job, curves):
    freqs = np.asarray(job["frequencies"], dtype=float)
    fig, ax = plt.subplots(figsize=(10, 6))
    colours = plt.cm.tab10(np.linspace(0, 1, 10))
    for i, (curve, db) in enumerate(zip(job["curves"], curves)):
        ax.plot(freqs, np.asarray(db, dtype=float), label=curve["label"], color=colours[i % 10], linewidth=1.6)
    log_frequency_axis(ax, freqs[0], freqs[-1])
    ax.set_ylabel("Magnitude (dB)")
    limits = fit_db_limits(curves, span=90.0)
    if limits:
        ax.set_ylim(*limits)
    title = job.get("title", "Frequency response")
    if job.get("smoothing"):
        title += f" ({job['smoothing']} smoothing)"
    ax.set_title(title)
    if len(curves) > 1 or job["curves"][0]["label"]:
        ax.legend(loc="best", fontsize=9)
    return fig


def decay_db(samples):
    """Energy left after each instant (backward integral), in dB of the total."""
    energy = np.cumsum(np.asarray(samples, dtype=float)[::-1] ** 2)[::-1]
    total = energy[0] if energy.size and energy[0] > 0 else 1.0
    return 10.0 * np.log10(np.maximum(energy / total, 1e-30))


def decay_time(db, rate):
    """Seconds to fall 60 dB, from the straight line through -5 and -35 dB."""
    above = np.nonzero(db <= -5.0)[0]
    below = np.nonzero(db <= -35.0)[0]
    if above.size == 0 or below.size == 0 or below[0] <= above[0]:
        return None
    return (below[0] - above[0]) / rate * 2.0


def draw_impulse(job):
    rate = float(job["rate"])
    fig, (wave_ax, decay_ax) = plt.subplots(2, 1, figsize=(10, 7.5))
    direct, tail = 0.0, 0.0
    decays = []
    for channel in job["channels"]:
        samples = np.asarray(load_channel(channel), dtype=float)
        t = np.arange(len(samples)) / rate
        wave_ax.plot(t, samples * VOLTS_PER_UNIT, label=channel["label"], linewidth=0.6, alpha=0.85)
        after = int(rate * 0.001)
        direct = max(direct, np.abs(samples[:after]).max(initial=0.0) * VOLTS_PER_UNIT)
        tail = max(tail, np.abs(samples[after:]).max(initial=0.0) * VOLTS_PER_UNIT)
        db = decay_db(samples)
        decays.append(db)
        rt = decay_time(db, rate)
        label = channel["label"] + (f" (decay to -60 dB: {rt:.2f} s)" if rt else "")
        decay_ax.plot(t, db, label=label, linewidth=1.4)
    if tail > 0 and direct > 4 * tail:
        # The direct sound would flatten the tail: scale to the tail instead.
        wave_ax.set_ylim(-1.2 * tail, 1.2 * tail)
        wave_ax.annotate(f"direct sound {direct:.3g} V, off scale", xy=(0.01, 0.92), xycoords="axes fraction",
                         fontsize=9)
    wave_ax.set_title(job.get("title", "Impulse response"))
    wave_ax.set_xlabel("Time (s)")
    wave_ax.set_ylabel("Amplitude (V)")
    wave_ax.grid(True, alpha=0.4)
    wave_ax.legend(loc="upper right", fontsize=9)
    decay_ax.set_xlabel("Time (s)")
    decay_ax.set_ylabel("Energy left (dB)")
    decay_ax.set_ylim(*(fit_db_limits(decays, span=120.0, robust=True) or (-90, 3)))
    decay_ax.grid(True, alpha=0.4)
    decay_ax.legend(loc="upper right", fontsize=9)
    fig.tight_layout()
    return fig


def spectrum_db(samples, rate, factor, size=8192, segments=256):
    """Power spectrum averaged over Hann-windowed segments spread over the file."""
    n = len(samples)
    size = int(min(size, 2 ** int(np.floor(np.log2(max(n, 16))))))
    window = np.hanning(size)
    count = max(1, min(segments, (n - size) // (size // 2) + 1 if n >= size else 1))
    starts = np.linspace(0, max(n - size, 0), count).astype(int)
    power = np.zeros(size // 2 + 1)
    for start in starts:
        segment = np.asarray(samples[start : start + size], dtype=float) * factor
        if len(segment) < size:
            segment = np.pad(segment, (0, size - len(segment)))
        power += np.abs(np.fft.rfft(segment * window)) ** 2
    # Scaled so that a sine of peak amplitude A (volts, or full scale) reads 20 log10 A.
    power /= len(starts) * np.sum(window) ** 2 / 4.0
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    return freqs, 10.0 * np.log10(np.maximum(power, 1e-20))


def detail_window(samples, rate):
    """About 20 ms (at least 64 samples) around the loudest sample."""
    n = len(samples)
    width = int(min(n, max(64, rate * 0.02)))
    loudest = int(np.argmax(np.abs(np.asarray(samples)))) if n else 0
    start = min(max(loudest - width // 2, 0), max(n - width, 0))
    return start, start + width


def draw_signal(job):
    rate = float(job["rate"])
    factor, amplitude, level = sample_units(job)
    fig, (wave_ax, detail_ax, spec_ax) = plt.subplots(3, 1, figsize=(10, 10))
    spectra = []
    channels = [(channel, load_channel(channel)) for channel in job["channels"]]
    start, end = detail_window(channels[0][1], rate) if channels else (0, 0)
    for channel, samples in channels:
        t, low, high = envelope(samples)
        if high is None:
            (line,) = wave_ax.plot(t / rate, low * factor, label=channel["label"], linewidth=0.8)
        else:
            # The edges are drawn too: a constant or a near-constant signal
            # has an envelope too thin to fill.
            (line,) = wave_ax.plot(t / rate, high * factor, label=channel["label"], linewidth=0.6)
            wave_ax.plot(t / rate, low * factor, color=line.get_color(), linewidth=0.6)
            wave_ax.fill_between(t / rate, low * factor, high * factor, color=line.get_color(),
                                 alpha=0.35, linewidth=0)
        part = np.asarray(samples[start:end], dtype=float) * factor
        detail_ax.plot(np.arange(start, start + len(part)) / rate, part, label=channel["label"],
                       color=line.get_color(), linewidth=1.0, marker="." if len(part) <= 200 else None)
        freqs, db = spectrum_db(samples, rate, factor)
        spec_ax.plot(freqs[1:], db[1:], label=channel["label"], color=line.get_color(), linewidth=1.0)
        spectra.append(db[1:])
    wave_ax.set_title(job.get("title", "Signal"))
    wave_ax.set_xlabel("Time (s)")
    wave_ax.set_ylabel(amplitude)
    wave_ax.grid(True, alpha=0.4)
    wave_ax.legend(loc="upper right", fontsize=9)
    if end > start:
        wave_ax.axvspan(start / rate, end / rate, color="grey", alpha=0.15)
    # A constant, or a signal that barely moves, gets a readable span
    # instead of one magnified to its rounding noise.
    for ax in (wave_ax, detail_ax):
        ax.ticklabel_format(axis="y", useOffset=False)
        low, high = ax.get_ylim()
        centre = (low + high) / 2.0
        least = max(0.05 * abs(centre), 0.01 * factor)
        if high - low < 2.0 * least:
            ax.set_ylim(centre - least, centre + least)
    detail_ax.set_title(f"Samples from {start / rate:.4f} s", fontsize=10)
    detail_ax.set_xlabel("Time (s)")
    detail_ax.set_ylabel(amplitude)
    detail_ax.grid(True, alpha=0.4)
    detail_ax.legend(loc="upper right", fontsize=9)
    log_frequency_axis(spec_ax, max(10.0, rate / 8192), rate / 2)
    spec_ax.set_ylabel(f"Level ({level})")
    limits = fit_db_limits(spectra, span=130.0, margin=6.0, robust=True)
    if limits:
        spec_ax.set_ylim(*limits)
    spec_ax.legend(loc="upper right", fontsize=9)
    fig.tight_layout()
    return fig


def spectrogram_db(samples, rate, factor, columns=1200):
    """Power over time (Hann-windowed frames) in dB of a sine's peak (1 V, or full scale)."""
    samples = np.asarray(samples, dtype=float) * factor
    n = len(samples)
    size = int(min(2048, 2 ** int(np.floor(np.log2(max(n, 32))))))
    hop = max(size // 4, (n - size) // columns + 1 if n > size else size)
    starts = np.arange(0, max(n - size, 0) + 1, hop)
    window = np.hanning(size)
    frames = np.stack([np.pad(samples[s : s + size], (0, max(0, size - len(samples[s : s + size])))) * window
                       for s in starts])
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2 / (np.sum(window) ** 2 / 4.0)
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    times = (starts + size / 2.0) / rate
    return times, freqs, 10.0 * np.log10(np.maximum(power, 1e-20)).T


def draw_spectrogram(job):
    rate = float(job["rate"])
    channels = job["channels"]
    factor, _, level = sample_units(job)
    fig, axes = plt.subplots(len(channels), 1, figsize=(10, 3.6 * len(channels) + 0.8), squeeze=False)
    for ax, channel in zip(axes[:, 0], channels):
        times, freqs, db = spectrogram_db(load_channel(channel), rate, factor)
        top = db.max()
        low = max(np.percentile(db, 5.0), top - 100.0)
        keep = freqs > 0
        mesh = ax.pcolormesh(times, freqs[keep], db[keep], shading="nearest", cmap="magma", vmin=low, vmax=top)
        ax.set_yscale("log")
        ax.set_ylim(max(freqs[keep][0], 20.0), rate / 2)
        ax.set_ylabel("Frequency (Hz)")
        ax.set_title(channel["label"], fontsize=10)
        fig.colorbar(mesh, ax=ax, label=level)
    axes[-1, 0].set_xlabel("Time (s)")
    fig.suptitle(job.get("title", "Spectrogram"))
    fig.tight_layout()
    return fig


def main(argv):
    if len(argv) != 2:
        fail("usage: plot.py JOB.json")
    try:
        with open(argv[1]) as f:
            job = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"cannot read the job {argv[1]}: {e}")
    draw = {"response": draw_response, "impulse": draw_impulse, "signal": draw_signal,
            "spectrogram": draw_spectrogram}.get(job.get("kind"))
    if draw is None:
        fail(f"unknown kind of picture {job.get('kind')!r}")
    out = job.get("out")
    if out is not None:
        ending = os.path.splitext(out)[1].lower().lstrip(".") or "png"
        if ending not in ("png", "svg", "pdf"):
            fail(f"cannot tell the picture type of {out}: end it in .png, .svg or .pdf")
    elif not job.get("table"):
        fail("the job names no picture (\"out\") and no table")
    try:
        if draw is draw_response:
            curves = response_db(job)
            if job.get("table"):
                np.asarray(curves, dtype="<f8").tofile(job["table"])
            if out is None:
                return 0
        if plt is None:
            raise MATPLOTLIB_MISSING
        fig = draw_response(job, curves) if draw is draw_response else draw(job)
    except (OSError, ValueError, KeyError) as e:
        fail(f"cannot draw {out or job['table']}: {e}")
    temp = f"{out}.{os.getpid()}.partial"
    try:
        fig.savefig(temp, format=ending, dpi=110)
        if os.path.exists(out):
            shutil.copymode(out, temp)  # a replaced picture keeps its permissions
        os.replace(temp, out)
    except OSError as e:
        if os.path.exists(temp):
            os.remove(temp)
        fail(f"cannot write {out}: {e.strerror or e}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
