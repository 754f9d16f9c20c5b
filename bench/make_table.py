#!/usr/bin/env python3
"""Turns se_bench JSON results into the Markdown tables of docs/benchmarks.md.

Usage: make_table.py --out FILE [--cpu TEXT] [--compiler TEXT] LABEL=RESULTS.json ...

Each LABEL (a build preset) gets the target ratios at block 64, the full
result table and the event-path table. Only the part of FILE between the
results markers is replaced, so the hand-written notes around it stay; a FILE
without markers gets them appended. The generated part is also printed.

Benchmark names are <module>/<layer>/<scenario>/<block> (bench/bench_support.h).
A module scenario is compared with the floor and the core of the same scenario
name; failing that, of its first word (hall "freeze_mono" -> core "freeze");
failing that, with the module's only (or first) floor or core. Targets apply
to steady-state scenarios, that is all but those with "every" in their name
(a control changing every sample or block).
"""

import argparse
import datetime
import json
import sys

BEGIN = "<!-- results begin: written by scripts/bench.sh -->"
END = "<!-- results end -->"
RATIO_BLOCK = 64
GLUE_TARGET = 1.15      # module / floor, steady state, block 64
SIMD_TARGET = 0.70      # TB-Hall module / scalar floor (32-bit build, block 64)
MODULE_ORDER = ["sieve", "hall", "glide", "purewave"]
# The floor or core a module scenario falls back to when no name matches:
# Gated with the gate on runs the network exactly as Normal does.
DEFAULT_PARTNER = {("hall", "core"): "normal", ("hall", "floor"): "scalar"}
MODULE_NAMES = {"sieve": "T-Sieve", "hall": "TB-Hall", "glide": "T-Glide", "purewave": "Purewave"}


def load(path):
    with open(path) as f:
        data = json.load(f)
    results = {}
    errors = {}
    # Registration order: repetitions run interleaved, so the file's own
    # order is random.
    entries = sorted(data.get("benchmarks", []),
                     key=lambda b: (b.get("family_index", 0), b.get("per_family_instance_index", 0)))
    for b in entries:
        run = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[run] = b.get("error_message", "failed")
            continue
        if b.get("run_type") == "aggregate":
            results.setdefault(run, {})[b["aggregate_name"]] = b
        else:  # a single repetition: it is its own median
            results.setdefault(run, {}).setdefault("median", b)
    return data.get("context", {}), results, errors


def split(run):
    parts = run.split("/")
    return parts if len(parts) == 4 else None


def fmt(value, digits=2):
    if value is None:
        return "–"
    if value >= 1000:
        return f"{value:,.0f}"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.{digits}f}"


class Results:
    def __init__(self, results, errors):
        self.results = results
        self.errors = errors
        self.index = {}  # (module, layer) -> scenario -> block -> run name
        for run in list(results) + list(errors):
            p = split(run)
            if p:
                module, layer, scenario, block = p
                self.index.setdefault((module, layer), {}).setdefault(scenario, {})[int(block)] = run

    def value(self, run, counter, aggregate="median"):
        entry = self.results.get(run, {}).get(aggregate)
        return None if entry is None else entry.get(counter)

    def ns(self, module, layer, scenario, block):
        run = self.index.get((module, layer), {}).get(scenario, {}).get(block)
        return None if run is None else self.value(run, "ns_per_frame")

    def scenarios(self, module, layer):
        return list(self.index.get((module, layer), {}))

    def partner(self, module, layer, scenario):
        """The floor or core scenario a module scenario is compared with."""
        names = self.scenarios(module, layer)
        if scenario in names:
            return scenario
        prefixes = [n for n in names if scenario.startswith(n + "_")]
        if prefixes:
            return max(prefixes, key=len)
        default = DEFAULT_PARTNER.get((module, layer))
        if default in names:
            return default
        return names[0] if len(names) == 1 else None

    def modules(self):
        present = {m for (m, _) in self.index}
        return [m for m in MODULE_ORDER if m in present] + sorted(present - set(MODULE_ORDER))


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def verdict(value, target):
    if value is None:
        return "–"
    return "met" if value <= target else "**not met**"


def ratio_table(r):
    lines = [
        "| module | scenario | floor | core | module | core / floor | module / core | module / floor | target | |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    for module in r.modules():
        for scenario in r.scenarios(module, "module"):
            floor_s = r.partner(module, "floor", scenario)
            core_s = r.partner(module, "core", scenario)
            m = r.ns(module, "module", scenario, RATIO_BLOCK)
            f = r.ns(module, "floor", floor_s, RATIO_BLOCK) if floor_s else None
            c = r.ns(module, "core", core_s, RATIO_BLOCK) if core_s else None
            if f is None:
                continue
            steady = "every" not in scenario
            mf = ratio(m, f)
            targets = [(GLUE_TARGET, "≤ 1.15")] if steady else []
            if module == "hall":
                targets.append((SIMD_TARGET, "≤ 0.70 (SIMD)"))
            text = "; ".join(t for _, t in targets) or "–"
            verdicts = "; ".join(verdict(mf, t) for t, _ in targets)
            lines.append(
                f"| {MODULE_NAMES.get(module, module)} | {scenario} | {fmt(f)} | {fmt(c)} | {fmt(m)} "
                f"| {fmt(ratio(c, f))} | {fmt(ratio(m, c))} | {fmt(mf)} | {text} | {verdicts} |")
    return lines


GLIDE_TARGET = 1.10     # T-Glide module / floor, every scenario, blocks 64 and 1024
GLIDE_BLOCKS = [64, 1024]


def glide_table(r):
    """T-Glide against its floor at both block sizes of its target."""
    if ("glide", "module") not in r.index:
        return []
    lines = ["| scenario | block | floor | core | module | core / floor | module / floor | target | |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for scenario in r.scenarios("glide", "module"):
        floor_s = r.partner("glide", "floor", scenario)
        core_s = r.partner("glide", "core", scenario)
        for block in GLIDE_BLOCKS:
            m = r.ns("glide", "module", scenario, block)
            f = r.ns("glide", "floor", floor_s, block) if floor_s else None
            c = r.ns("glide", "core", core_s, block) if core_s else None
            if f is None:
                continue
            mf = ratio(m, f)
            lines.append(f"| {scenario} | {block} | {fmt(f)} | {fmt(c)} | {fmt(m)} | {fmt(ratio(c, f))} "
                         f"| {fmt(mf)} | ≤ {GLIDE_TARGET:.2f} | {verdict(mf, GLIDE_TARGET)} |")
    return lines


def full_table(r):
    blocks = sorted({b for (_, layer), scen in r.index.items() if layer != "events"
                     for runs in scen.values() for b in runs})
    head = "| module | layer | scenario | " + " | ".join(f"ns/frame @{b}" for b in blocks) + \
        f" | RTF @{RATIO_BLOCK} | spread | allocs / call |"
    lines = [head, "|---|---|---|" + "---:|" * len(blocks) + "---:|---:|---:|"]
    for module in r.modules():
        for layer in ("module", "core", "floor"):
            for scenario in r.scenarios(module, layer):
                runs = r.index[(module, layer)][scenario]
                cells = []
                for b in blocks:
                    run = runs.get(b)
                    if run in r.errors:
                        cells.append("FAILED")
                    else:
                        cells.append(fmt(r.value(run, "ns_per_frame")) if run else "")
                run64 = runs.get(RATIO_BLOCK)
                rtf = r.value(run64, "rtf") if run64 else None
                cv = r.value(run64, "ns_per_frame", "cv") if run64 else None
                allocs = [r.value(x, "allocs_per_call") for x in runs.values()]
                allocs = [a for a in allocs if a is not None]
                lines.append(
                    f"| {MODULE_NAMES.get(module, module)} | {layer} | {scenario} | " + " | ".join(cells) +
                    f" | {fmt(rtf) if rtf else '–'} | {('±%.1f%%' % (cv * 100)) if cv is not None else '–'}"
                    f" | {fmt(max(allocs), 0) if allocs else '–'} |")
    for run, message in sorted(r.errors.items()):
        lines.append("")
        lines.append(f"FAILED `{run}`: {message}")
    return lines


def event_table(r):
    events = [(m, s, b) for (m, layer), scen in r.index.items() if layer == "events"
              for s, runs in scen.items() for b in runs]
    if not events:
        return []
    lines = ["| module | time stamps | events per block of 1024 | ns per block | ns per event | "
             "ns per event, net of the empty block | allocs / event |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for module in r.modules():
        base_run = r.index.get((module, "events"), {}).get("none", {}).get(0)
        base = r.value(base_run, "real_time") if base_run else None
        for scenario, runs in r.index.get((module, "events"), {}).items():
            for count, run in sorted(runs.items()):
                block_ns = r.value(run, "real_time")
                per = r.value(run, "ns_per_event")
                net = (block_ns - base) / count if count and base is not None and block_ns is not None else None
                allocs = r.value(run, "allocs_per_event")
                net_text = "–" if net is None else (fmt(net) if net > 0 else "≈ 0 (within the noise)")
                lines.append(f"| {MODULE_NAMES.get(module, module)} | {scenario} | {count} | {fmt(block_ns)} "
                             f"| {fmt(per) if count else '–'} | {net_text} "
                             f"| {fmt(allocs, 0) if allocs is not None else '–'} |")
    return lines


def render(sets, cpu, compiler):
    first_context = sets[0][1]
    date = first_context.get("date") or datetime.datetime.now().isoformat(timespec="seconds")
    out = [BEGIN, "", f"Measured {date} on {cpu or 'an unnamed CPU'}"
           f" ({first_context.get('num_cpus', '?')} logical CPUs"
           f", {first_context.get('mhz_per_cpu', '?')} MHz as reported)"
           + (f", {compiler}" if compiler else "") + "."]
    for label, context, results, errors in sets:
        r = Results(results, errors)
        reps = next((e.get("repetitions") for agg in results.values() for e in agg.values()
                     if e.get("repetitions")), 1)
        out += ["", f"### {label}", "",
                f"Medians of {reps} repetitions; nanoseconds of CPU time per sample frame at 44.1 kHz.",
                "", f"Ratios at block {RATIO_BLOCK}:", ""]
        out += ratio_table(r)
        glide = glide_table(r)
        if glide:
            out += ["", "T-Glide against its floor at blocks " + " and ".join(map(str, GLIDE_BLOCKS)) + ":", ""]
            out += glide
        out += ["", "All results (RTF: seconds of audio per second of CPU, at block "
                f"{RATIO_BLOCK}; spread: coefficient of variation over the repetitions):", ""]
        out += full_table(r)
        ev = event_table(r)
        if ev:
            out += ["", "Event path (pin updates sent with opcode 7, then one block of 1024):", ""]
            out += ev
    out += ["", END]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--cpu", default="")
    parser.add_argument("--compiler", default="")
    parser.add_argument("inputs", nargs="+", metavar="LABEL=RESULTS.json")
    args = parser.parse_args()
    sets = []
    for item in args.inputs:
        label, _, path = item.partition("=")
        context, results, errors = load(path)
        sets.append((label, context, results, errors))
    generated = render(sets, args.cpu, args.compiler)
    try:
        with open(args.out) as f:
            current = f.read()
    except FileNotFoundError:
        current = "# Benchmarks\n\n"
    if BEGIN in current and END in current:
        head, rest = current.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        text = head + generated.rstrip("\n") + tail
    else:
        text = current.rstrip("\n") + "\n\n" + generated
    with open(args.out, "w") as f:
        f.write(text)
    sys.stdout.write(generated)


if __name__ == "__main__":
    main()
