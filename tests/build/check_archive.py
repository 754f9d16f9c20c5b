"""Builds the release archive with cpack and checks what it holds.
  check_archive.py CPACK CONFIG windows|lv2 VERSION
windows: se_modules-VERSION-windows.zip with the four DLLs, README.txt and
LICENSE.txt, nothing else; lv2: se_modules-VERSION-linux-lv2.tar.gz with
the four bundles at the top, each complete (manifest, description naming
VERSION, bridge, deliverable, bridge.conf, licence), nothing else."""
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

MODULES = ["se_sieve", "se_hall", "se_glide", "se_purewave"]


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
            expected = sorted([m + ".dll" for m in MODULES] + ["README.txt", "LICENSE.txt"])
            problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
            if "module folder" not in text:
                problems.append("README.txt does not say where the DLLs go")
        else:
            path = os.path.join(tmp, "se_modules-%s-linux-lv2.tar.gz" % version)
            if not os.path.exists(path):
                sys.exit("no %s; cpack made %s" % (path, os.listdir(tmp)))
            with tarfile.open(path) as t:
                names = sorted(m.name.lstrip("./") for m in t.getmembers() if m.isfile())
                ttls = {m: t.extractfile("%s.lv2/%s.ttl" % (m, m)).read().decode() for m in MODULES
                        if "%s.lv2/%s.ttl" % (m, m) in names}
            expected = sorted("%s.lv2/%s" % (m, f) for m in MODULES for f in
                              ["manifest.ttl", m + ".ttl", m + ".so", "se_lv2_bridge.so", "bridge.conf", "LICENSE"])
            problems = [] if names == expected else ["holds %s, expected %s" % (names, expected)]
            for m, ttl in ttls.items():
                if "se_modules " + version not in ttl:
                    problems.append("%s.ttl does not name version %s" % (m, version))
        print("%s:\n  %s" % (os.path.basename(path), "\n  ".join(names)))
        if problems:
            sys.exit("\n".join(problems))
        print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:5])
