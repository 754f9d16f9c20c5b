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
the modules and the bridge beside itself."""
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


def windows_archive(tmp, version, modules):
    path = os.path.join(tmp, "se_modules-%s-windows.zip" % version)
    if not os.path.exists(path):
        sys.exit("no %s; cpack made %s" % (path, os.listdir(tmp)))
    with zipfile.ZipFile(path) as z:
        names = sorted(z.namelist())
        text = z.read("README.txt").decode() if "README.txt" in names else ""
    expected = sorted([m + ".dll" for m in modules] + ["README.txt", "LICENSE.txt"])
    problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
    if "module folder" not in text:
        problems.append("README.txt does not say where the DLLs go")
    print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
    return problems


def lv2_archive(tmp, version, modules):
    path = os.path.join(tmp, "se_modules-%s-linux-lv2.tar.gz" % version)
    if not os.path.exists(path):
        sys.exit("no %s; cpack made %s" % (path, os.listdir(tmp)))
    with tarfile.open(path) as t:
        names = sorted(m.name.lstrip("./") for m in t.getmembers() if m.isfile())
        ttls = {m: t.extractfile("%s.lv2/%s.ttl" % (m, m)).read().decode() for m in modules
                if "%s.lv2/%s.ttl" % (m, m) in names}
    expected = sorted("%s.lv2/%s" % (m, f) for m in modules for f in
                      ["manifest.ttl", m + ".ttl", m + ".so", "se_lv2_bridge.so", "bridge.conf", "LICENSE"])
    problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
    for m, ttl in ttls.items():
        if "se_modules " + version not in ttl:
            problems.append("%s.ttl does not name version %s" % (m, version))
    print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
    return problems


def tools_archive(tmp, version, modules):
    top = "se_modules-%s-linux" % version
    path = os.path.join(tmp, top + ".tar.gz")
    if not os.path.exists(path):
        sys.exit("no %s; cpack made %s" % (path, os.listdir(tmp)))
    unpacked = os.path.join(tmp, "unpacked")
    with tarfile.open(path) as t:
        names = sorted(m.name.lstrip("./") for m in t.getmembers() if m.isfile())
        t.extractall(unpacked)
    files = ["bin/se_host", "share/se_host/plot.py", "README.txt", "LICENSE", "lib/se_modules/se_lv2_bridge.so"]
    expected = sorted(top + "/" + f for f in files + ["lib/se_modules/%s.so" % m for m in modules])
    problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
    print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
    if not problems:
        problems += check_host_layout(os.path.join(unpacked, top), modules)
    return problems


def main(cpack, config, kind, version, deliverables):
    modules = deliverables.split(";")
    with tempfile.TemporaryDirectory(prefix="se_archive_") as tmp:
        done = subprocess.run([cpack, "--config", config, "-B", tmp], capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            print(done.stdout + done.stderr)
            sys.exit("cpack failed")
        if kind == "windows":
            problems = windows_archive(tmp, version, modules)
        else:
            problems = lv2_archive(tmp, version, modules) + tools_archive(tmp, version, modules)
        fail_if(problems)
        print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:6])
