"""Installs the build into a fresh prefix and checks it.
  check_install.py CMAKE BUILD_DIR DELIVERABLES
Installs the components a user's `cmake --install` puts under the prefix
(tools and modules; the LV2 bundles may be configured to go elsewhere), then
checks that the prefix holds bin/se_host, share/se_host/plot.py and
lib/se_modules/ with every deliverable and the bridge, and that the
installed se_host finds them there by itself (installed_host.py)."""
import os
import subprocess
import sys
import tempfile

from installed_host import check_host_layout


def main(cmake, build, deliverables):
    modules = deliverables.split(";")
    with tempfile.TemporaryDirectory(prefix="se_install_") as prefix:
        for component in ("tools", "modules"):
            done = subprocess.run([cmake, "--install", build, "--prefix", prefix, "--component", component],
                                  capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                sys.exit("cmake --install --component %s failed:\n%s%s" % (component, done.stdout, done.stderr))
        names = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs)
        expected = sorted(["bin/se_host", "share/se_host/plot.py", "lib/se_modules/se_lv2_bridge.so"] +
                          ["lib/se_modules/%s.so" % m for m in modules])
        print("installed:\n  " + "\n  ".join(names))
        problems = [] if names == expected else ["installed %s, expected %s" % (names, expected)]
        problems += check_host_layout(prefix, modules)
        if problems:
            sys.exit("\n".join(problems))
        print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:4])
