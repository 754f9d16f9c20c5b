"""What an installed se_host (PREFIX/bin/se_host) must find by itself,
relative to its own folder: the deliverables in PREFIX/lib/se_modules (by
name, before any other folder), the LV2 bridge beside them (se_host lv2),
and its plotting script in PREFIX/share/se_host."""
import json
import os
import subprocess
import tempfile


def check_host_layout(prefix, modules):
    host = os.path.join(prefix, "bin", "se_host")
    lib = os.path.realpath(os.path.join(prefix, "lib", "se_modules"))
    env = {k: v for k, v in os.environ.items() if k != "SE_MODULE_PATH"}
    problems = []

    def run(*args):
        return subprocess.run([host] + list(args), capture_output=True, text=True, env=env, timeout=120)

    listed = run("list", "--json")
    if listed.returncode != 0:
        return ["se_host list failed: " + listed.stderr]
    found = {}
    for entry in json.loads(listed.stdout):
        stem = os.path.splitext(os.path.basename(entry["file"]))[0]
        found.setdefault(stem, os.path.dirname(os.path.realpath(entry["file"])))
    for module in modules:
        if found.get(module) != lib:
            problems.append("se_host list finds %s in %s, not in %s" % (module, found.get(module), lib))
    with tempfile.TemporaryDirectory(prefix="se_installed_") as tmp:
        bundle = os.path.join(tmp, "sieve.lv2")
        made = run("lv2", modules[0], "--out", bundle, "--quiet")
        if made.returncode != 0:
            problems.append("se_host lv2 %s failed: %s" % (modules[0], made.stderr.strip()))
        else:
            conf = open(os.path.join(bundle, "bridge.conf")).read() if os.path.exists(
                os.path.join(bundle, "bridge.conf")) else ""
            if modules[0] not in conf:
                problems.append("the bundle's bridge.conf does not name %s: %r" % (modules[0], conf))
    script = os.path.join(prefix, "share", "se_host", "plot.py")
    if not os.path.isfile(script):
        problems.append("no plotting script at " + script)
    return problems
