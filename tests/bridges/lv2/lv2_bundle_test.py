"""The bundles the build wrote, read by the LV2 tools: sord_validate finds
no error in each description together with the LV2 schema files
(from lv2-dev), and lv2info shows every port with the type, range,
default, scale points and properties expected here; the unit of each
control, which lv2info does not print, is read from sordi's triples."""
import glob
import os
import re
import sys

import lv2_support as s

LV2 = "http://lv2plug.in/ns/lv2core#"
UNITS = "http://lv2plug.in/ns/extensions/units#"
LV2_DIR = "/usr/lib/lv2"
SCHEMAS = ["schemas.lv2/*.ttl", "core.lv2/lv2core.ttl", "units.lv2/units.ttl", "options.lv2/options.ttl",
           "urid.lv2/urid.ttl", "buf-size.lv2/buf-size.ttl"]

# Every plug-in runs without any host feature and can use these when offered.
OPTIONAL_FEATURES = {LV2 + "hardRTCapable", "http://lv2plug.in/ns/ext/options#options",
                     "http://lv2plug.in/ns/ext/urid#map"}

NAMES = {"se_sieve": "T-Sieve", "se_hall": "TB-Hall", "se_glide": "T-Glide", "se_purewave": "Purewave"}

# symbol: (direction, type, name, (minimum, maximum, default) or None, scale points, unit symbol or URI)
# A control in a real unit has the range its module's pin table gives, with
# rate-dependent tops at 48 kHz: T-Sieve's cutoff 20 Hz to half the rate, its
# gain 2 dB per volt over -60 V to 24 V; TB-Hall's comb feedback and damping
# (coefficients), width and wet share (percent). Controls whose reading a
# list picks (Q, Pitch), T-Glide's rate (its ramp time leaves out 0 V, no
# smoothing) and the gate stay in volts.
V = "V"
HZ, DB, PC, COEF = ("<%s%s>" % (UNITS, u) for u in ("hz", "db", "pc", "coef"))
EXPECTED = {
    "se_sieve": [
        ("input", "Input", "Audio", "Input", None, None, None),
        ("cut", "Input", "Control", "Cut", (20, 24000, 440), None, HZ),
        ("q", "Input", "Control", "Q", (-10, 10, 5), None, V),
        ("gain", "Input", "Control", "Gain", (-120, 48, 0), None, DB),
        ("output", "Output", "Audio", "Output", None, None, None),
        ("mode", "Input", "Control", "Mode", (0, 8, 0),
         ["Low Pass", "Band Pass CSG", "Band Pass C0PK", "Band Reject", "HIgh Pass", "Low Shelf", "Peak",
          "High Shelf", "All Pass"], None),
    ],
    "se_hall": [
        ("l_in_mono", "Input", "Audio", "L In (mono)", None, None, None),
        ("r_in", "Input", "Audio", "R In", None, None, None),
        ("l_out", "Output", "Audio", "L Out", None, None, None),
        ("r_out", "Output", "Audio", "R Out", None, None, None),
        ("gate", "Input", "Control", "Gate", (-10, 10, 0), None, V),
        ("size", "Input", "Control", "Size", (0.728, 0.98, 0.84), None, COEF),
        ("width", "Input", "Control", "Width", (10, 980, 50), None, PC),
        ("damp", "Input", "Control", "Damp", (0.04, 1, 0.2), None, COEF),
        ("mix", "Input", "Control", "Mix", (0, 100, 50), None, PC),
        ("mode", "Input", "Control", "Mode", (0, 2, 0), ["Normal", "Freeze", "Gated"], None),
    ],
    "se_glide": [
        ("input", "Input", "Audio", "Input", None, None, None),
        ("smooth_rate", "Input", "Control", "Smooth Rate", (-10, 10, 5), None, V),
        ("output", "Output", "Audio", "Output", None, None, None),
    ],
    "se_purewave": [
        ("pitch", "Input", "Control", "Pitch", (-10, 10, 5), None, V),
        ("signal_out", "Output", "Audio", "Signal Out", None, None, None),
        ("freq_scale", "Input", "Control", "Freq Scale", (0, 1, 0), ["1 Volt/Octave", "1 Volt/kHz"], None),
    ],
}


def parse_lv2info(text):
    """Ports of lv2info's report: index -> {types, symbol, name, min, max, default, points, properties}."""
    ports = {}
    current = None
    field = None
    for line in text.splitlines():
        m = re.match(r"\tPort (\d+):$", line)
        if m:
            current = ports.setdefault(int(m.group(1)), {"types": [], "points": {}, "properties": []})
            field = None
            continue
        if current is None:
            continue
        m = re.match(r"\t\t(\w[\w ]*):\s*(.*)$", line)
        if m:
            field, value = m.group(1), m.group(2).strip()
        elif line.startswith("\t\t\t") and field == "Scale Points":
            m = re.match(r"\t\t\t(\S+) = \"(.*)\"$", line)
            if m:
                current["points"][float(m.group(1))] = m.group(2)
            continue
        elif line.startswith("\t\t   ") and field:
            value = line.strip()
        else:
            continue
        if field == "Type":
            current["types"].append(value)
        elif field == "Properties":
            current["properties"].append(value)
        elif field in ("Symbol", "Name"):
            current[field.lower()] = value
        elif field in ("Minimum", "Maximum", "Default"):
            current[field.lower()] = float(value)
    return ports


def features(text):
    """lv2info's feature lists as sets: heading ("Optional Features", "Required
    Features") -> URIs. lilv prints a set in no fixed order (it follows the
    bundle's path), so only membership is ever compared."""
    found = {}
    heading = None
    for line in text.splitlines():
        m = re.match(r"\t(\w[\w ]*Features):\s*(.*)$", line)
        if m:
            heading = m.group(1)
            found.setdefault(heading, set())
            value = m.group(2).strip()
        elif heading and re.match(r"\t {2,}\S", line):
            value = line.strip()
        else:
            heading = None
            continue
        if value:
            found[heading].add(value)
    return found


def unit_symbols(ttl, env):
    """Port symbol -> the symbol of its units:unit, from sordi's N-Triples."""
    triples = s.run(["sordi", ttl], env=env).stdout
    props = {}
    for line in triples.splitlines():
        m = re.match(r'(\S+) <([^>]*)> (.*) \.$', line)
        if m:
            props.setdefault(m.group(1), []).append((m.group(2), m.group(3)))
    result = {}
    for node, pairs in props.items():
        symbol = [o for p, o in pairs if p == LV2 + "symbol"]
        unit = [o for p, o in pairs if p == UNITS + "unit"]
        if symbol and unit:
            unit_props = props.get(unit[0], [])
            sym = [o for p, o in unit_props if p == UNITS + "symbol"]
            result[symbol[0].strip('"')] = sym[0].strip('"') if sym else unit[0]
    return result


def main(build_dir):
    build = s.Build(build_dir)
    env = s.env_for(build.lv2)
    schemas = []
    for pattern in SCHEMAS:
        schemas += sorted(glob.glob(os.path.join(LV2_DIR, pattern)))
    s.expect(len(schemas) >= 10, "the LV2 schema files are missing under " + LV2_DIR + " (package lv2-dev)")
    for module, expected in EXPECTED.items():
        bundle = build.bundle(module)
        ttls = sorted(glob.glob(os.path.join(bundle, "*.ttl")))
        done = s.run(["sord_validate"] + schemas + ttls, env=env, check=False)
        report = done.stdout + done.stderr
        s.expect(done.returncode == 0 and "Found 0 errors" in report,
                 "%s: sord_validate reports:\n%s" % (module, report))

        info = s.run(["lv2info", s.uri(module)], env=env).stdout
        listed = features(info)
        s.expect(OPTIONAL_FEATURES <= listed.get("Optional Features", set()),
                 "%s: optional features %s, expected %s among them"
                 % (module, sorted(listed.get("Optional Features", set())), sorted(OPTIONAL_FEATURES)))
        s.expect(not listed.get("Required Features"),
                 "%s: requires %s" % (module, sorted(listed.get("Required Features", set()))))
        s.expect(re.search(r"\tName:\s+%s\n" % re.escape(NAMES[module]), info) is not None,
                 module + ": lv2info shows another name than " + NAMES[module])
        ports = parse_lv2info(info)
        units = unit_symbols(os.path.join(bundle, module + ".ttl"), env)
        s.expect(len(ports) == len(expected), "%s: %d ports, expected %d" % (module, len(ports), len(expected)))
        for index, (symbol, direction, kind, name, rng, points, unit) in enumerate(expected):
            port = ports.get(index)
            where = "%s port %d (%s)" % (module, index, symbol)
            if not s.expect(port is not None, where + ": missing"):
                continue
            s.expect(port.get("symbol") == symbol and port.get("name") == name,
                     "%s: symbol %r name %r" % (where, port.get("symbol"), port.get("name")))
            s.expect(sorted(port["types"]) == sorted([LV2 + direction + "Port", LV2 + kind + "Port"]),
                     "%s: types %s" % (where, port["types"]))
            s.expect(LV2 + "connectionOptional" in port["properties"], where + ": not connectionOptional")
            if rng:
                # lv2info prints six decimals; the tables' ends are floats.
                got = (port.get("minimum"), port.get("maximum"), port.get("default"))
                close = all(g is not None and abs(g - w) <= 1e-6 + 1e-5 * abs(w) for g, w in zip(got, rng))
                s.expect(close, "%s: range and default %s, expected %s" % (where, got, rng))
            want_points = {float(i): label for i, label in enumerate(points or [])}
            s.expect(port["points"] == want_points, "%s: scale points %s" % (where, port["points"]))
            if points:
                s.expect(LV2 + "enumeration" in port["properties"] and LV2 + "integer" in port["properties"],
                         where + ": a list port must be an integer enumeration")
            s.expect(units.get(symbol) == unit, "%s: unit %r, expected %r" % (where, units.get(symbol), unit))
    s.finish()


if __name__ == "__main__":
    main(sys.argv[1])
