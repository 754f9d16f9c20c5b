"""Builds the release archive with cpack and checks what it holds.
  check_archive.py CPACK CONFIG windows|lv2 VERSION
windows: se_modules-VERSION-windows.zip with the four DLLs, README.txt and
LICENSE.txt, nothing else; lv2: se_modules-VERSION-linux-lv2.tar.gz with
the four bundles at the top, each complete (manifest, description naming
VERSION, bridge, deliverable, bridge.conf, licence), nothing else. The
binaries in both are stripped and name their file of symbols, which the
archive of symbols beside (-symbols.zip, -symbols.tar.gz) holds, one per
binary, with the debug sections; the stripped LV2 binaries still load and
answer their entry points."""
import ctypes
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

MODULES = ["se_sieve", "se_hall", "se_glide", "se_purewave"]


def check_symbols(binaries, symbols, symbols_name):
    """Each binary stripped of its debug sections and naming its .debug
    file; the archive of symbols holding exactly those files, with them."""
    problems = []
    wanted = sorted(set(os.path.basename(n) + ".debug" for n in binaries))
    if sorted(symbols) != wanted:
        problems.append("%s holds %s, expected %s" % (symbols_name, sorted(symbols), wanted))
    for name, data in binaries.items():
        if b".debug_info" in data:
            problems.append(name + " is not stripped")
        if (os.path.basename(name) + ".debug").encode() not in data:
            problems.append(name + " does not name its file of symbols")
    for name, data in symbols.items():
        if b".debug_info" not in data:
            problems.append("%s in %s has no debug sections" % (name, symbols_name))
    return problems


def check_entry(path):
    """A stripped LV2 binary still loads and exports its entry points."""
    try:
        library = ctypes.CDLL(path, mode=os.RTLD_LOCAL | os.RTLD_NOW)
    except OSError as e:
        return ["%s does not load: %s" % (path, e)]
    names = ["lv2_descriptor", "lv2_lib_descriptor"] if path.endswith("se_lv2_bridge.so") else ["main"]
    return ["%s exports no %s" % (path, n) for n in names if not hasattr(library, n)]


def main(cpack, config, kind, version):
    with tempfile.TemporaryDirectory(prefix="se_archive_") as tmp:
        done = subprocess.run([cpack, "--config", config, "-B", tmp], capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            print(done.stdout + done.stderr)
            sys.exit("cpack failed")
        if kind == "windows":
            path = os.path.join(tmp, "se_modules-%s-windows.zip" % version)
            if not os.path.exists(path):
                sys.exit("no %s; cpack made %s" % (path, os.listdir(tmp)))
            with zipfile.ZipFile(path) as z:
                names = sorted(z.namelist())
                text = z.read("README.txt").decode() if "README.txt" in names else ""
                binaries = {n: z.read(n) for n in names if n.endswith(".dll")}
            expected = sorted([m + ".dll" for m in MODULES] + ["README.txt", "LICENSE.txt"])
            problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
            if "module folder" not in text:
                problems.append("README.txt does not say where the DLLs go")
            symbols_path = os.path.join(tmp, "se_modules-%s-windows-symbols.zip" % version)
            symbols = {}
            if os.path.exists(symbols_path):
                with zipfile.ZipFile(symbols_path) as z:
                    symbols = {n: z.read(n) for n in z.namelist()}
            problems += check_symbols(binaries, symbols, os.path.basename(symbols_path))
        else:
            path = os.path.join(tmp, "se_modules-%s-linux-lv2.tar.gz" % version)
            if not os.path.exists(path):
                sys.exit("no %s; cpack made %s" % (path, os.listdir(tmp)))
            with tarfile.open(path) as t:
                names = sorted(m.name.lstrip("./") for m in t.getmembers() if m.isfile())
                ttls = {m: t.extractfile("%s.lv2/%s.ttl" % (m, m)).read().decode() for m in MODULES
                        if "%s.lv2/%s.ttl" % (m, m) in names}
                t.extractall(os.path.join(tmp, "unpacked"))
            expected = sorted("%s.lv2/%s" % (m, f) for m in MODULES for f in
                              ["manifest.ttl", m + ".ttl", m + ".so", "se_lv2_bridge.so", "bridge.conf", "LICENSE"])
            problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
            for m, ttl in ttls.items():
                if "se_modules " + version not in ttl:
                    problems.append("%s.ttl does not name version %s" % (m, version))
            binaries = {}
            for n in names:
                if n.endswith(".so"):
                    with open(os.path.join(tmp, "unpacked", n), "rb") as f:
                        binaries[n] = f.read()
                    problems += check_entry(os.path.join(tmp, "unpacked", n))
            symbols_path = os.path.join(tmp, "se_modules-%s-linux-lv2-symbols.tar.gz" % version)
            symbols = {}
            if os.path.exists(symbols_path):
                with tarfile.open(symbols_path) as t:
                    symbols = {m.name.lstrip("./"): t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
            problems += check_symbols(binaries, symbols, os.path.basename(symbols_path))
        print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
        print("%s:\n  %s" % (os.path.basename(symbols_path), "\n  ".join(sorted(symbols))))
        if problems:
            sys.exit("\n".join(problems))
        print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:5])
