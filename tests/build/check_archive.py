"""Builds the release archives with cpack and checks what they hold.
  check_archive.py CPACK CONFIG windows|linux VERSION DELIVERABLES
DELIVERABLES is the ';'-separated list of shipped deliverables.
windows: se_modules-VERSION-windows.zip with their DLLs, README.txt and
LICENSE.txt, nothing else. linux: se_modules-VERSION-linux-lv2.tar.gz with
one bundle per deliverable at the top, each complete (manifest, description
naming VERSION, bridge, deliverable, bridge.conf, licence), nothing else;
and se_modules-VERSION-linux.tar.gz, one folder of that name in the installed
layout (bin/se_host, lib/se_modules/ with the deliverables and the bridge,
share/se_host/plot.py, README.txt, LICENSE), whose se_host, unpacked, finds
the modules and the bridge beside itself. The binaries in every archive are
stripped and name their file of symbols, which the archive of symbols beside
(-windows-symbols.zip, -linux-symbols.tar.gz) holds, one per binary, with the
debug sections; the stripped Linux libraries still load and answer their
entry points."""
import ctypes
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from installed_host import check_host_layout


def fail_if(problems):
    if problems:
        sys.exit("\n".join(problems))


def need(path, tmp):
    if not os.path.exists(path):
        sys.exit("no %s; cpack made %s" % (path, os.listdir(tmp)))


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
    """A stripped Linux library still loads and exports its entry points."""
    try:
        library = ctypes.CDLL(path, mode=os.RTLD_LOCAL | os.RTLD_NOW)
    except OSError as e:
        return ["%s does not load: %s" % (path, e)]
    names = ["lv2_descriptor", "lv2_lib_descriptor"] if path.endswith("se_lv2_bridge.so") else ["main"]
    return ["%s exports no %s" % (path, n) for n in names if not hasattr(library, n)]


def unpack_tar(path, into):
    """The archive's file names and, unpacked below `into`, its binaries' bytes."""
    with tarfile.open(path) as t:
        names = sorted(m.name.lstrip("./") for m in t.getmembers() if m.isfile())
        t.extractall(into)
    binaries = {}
    for n in names:
        if n.endswith(".so") or n.endswith("/se_host"):
            with open(os.path.join(into, n), "rb") as f:
                binaries[n] = f.read()
    return names, binaries


def windows_archive(tmp, version, modules):
    path = os.path.join(tmp, "se_modules-%s-windows.zip" % version)
    need(path, tmp)
    with zipfile.ZipFile(path) as z:
        names = sorted(z.namelist())
        text = z.read("README.txt").decode() if "README.txt" in names else ""
        binaries = {n: z.read(n) for n in names if n.endswith(".dll")}
    expected = sorted([m + ".dll" for m in modules] + ["README.txt", "LICENSE.txt"])
    problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
    if "module folder" not in text:
        problems.append("README.txt does not say where the DLLs go")
    print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
    return problems, binaries


def lv2_archive(tmp, version, modules):
    path = os.path.join(tmp, "se_modules-%s-linux-lv2.tar.gz" % version)
    need(path, tmp)
    unpacked = os.path.join(tmp, "unpacked-lv2")
    names, binaries = unpack_tar(path, unpacked)
    expected = sorted("%s.lv2/%s" % (m, f) for m in modules for f in
                      ["manifest.ttl", m + ".ttl", m + ".so", "se_lv2_bridge.so", "bridge.conf", "LICENSE"])
    problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
    for m in modules:
        ttl = os.path.join(unpacked, "%s.lv2" % m, m + ".ttl")
        if os.path.exists(ttl) and "se_modules " + version not in open(ttl).read():
            problems.append("%s.ttl does not name version %s" % (m, version))
    for n in binaries:
        problems += check_entry(os.path.join(unpacked, n))
    print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
    return problems, binaries


def tools_archive(tmp, version, modules):
    top = "se_modules-%s-linux" % version
    path = os.path.join(tmp, top + ".tar.gz")
    need(path, tmp)
    unpacked = os.path.join(tmp, "unpacked")
    names, binaries = unpack_tar(path, unpacked)
    files = ["bin/se_host", "share/se_host/plot.py", "README.txt", "LICENSE", "lib/se_modules/se_lv2_bridge.so"]
    expected = sorted(top + "/" + f for f in files + ["lib/se_modules/%s.so" % m for m in modules])
    problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
    print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
    if not problems:
        problems += check_host_layout(os.path.join(unpacked, top), modules)
    return problems, binaries


def symbols_archive(path):
    symbols = {}
    if path.endswith(".zip") and os.path.exists(path):
        with zipfile.ZipFile(path) as z:
            symbols = {n: z.read(n) for n in z.namelist()}
    elif os.path.exists(path):
        with tarfile.open(path) as t:
            symbols = {m.name.lstrip("./"): t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
    print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(sorted(symbols))))
    return symbols


def main(cpack, config, kind, version, deliverables):
    modules = deliverables.split(";")
    with tempfile.TemporaryDirectory(prefix="se_archive_") as tmp:
        done = subprocess.run([cpack, "--config", config, "-B", tmp], capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            print(done.stdout + done.stderr)
            sys.exit("cpack failed")
        if kind == "windows":
            problems, binaries = windows_archive(tmp, version, modules)
            symbols_path = os.path.join(tmp, "se_modules-%s-windows-symbols.zip" % version)
        else:
            problems, binaries = lv2_archive(tmp, version, modules)
            more, tools_binaries = tools_archive(tmp, version, modules)
            problems += more
            binaries.update(tools_binaries)
            symbols_path = os.path.join(tmp, "se_modules-%s-linux-symbols.tar.gz" % version)
        problems += check_symbols(binaries, symbols_archive(symbols_path), os.path.basename(symbols_path))
        fail_if(problems)
        print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:6])
