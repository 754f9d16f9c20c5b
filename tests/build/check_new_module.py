"""A module made by scripts/new_module.sh builds and passes, end to end.
  check_new_module.py SOURCE_DIR CMAKE CPACK VERSION
Copies the source tree (without its build folders), makes a module with the
script there, configures and builds that copy, and checks the new module as
its developer would: its generated tests pass, and so do the pin tables' (its table against
the deliverable); se_host knows its pin table
(info, and a value in the table's unit renders without a warning);
`se_host validate` passes at level 1; its LV2 bundle is made, its control
in volts over the pin's range; both Linux
release archives carry it (check_archive.py)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NAME, TITLE = "demo_level", "Demo Level"


def run(command, cwd, timeout=900):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        sys.exit("%s failed (exit %d):\n%s%s" % (" ".join(command), done.returncode, done.stdout[-4000:],
                                                  done.stderr[-4000:]))
    return done


def main(source, cmake, cpack, version):
    with tempfile.TemporaryDirectory(prefix="se_new_module_") as tmp:
        tree = os.path.join(tmp, "src")
        shutil.copytree(source, tree, symlinks=True,
                        ignore=lambda d, names: [n for n in names if d == source and (n.startswith("build") or n == ".git")])
        run(["bash", "scripts/new_module.sh", NAME, TITLE], tree)
        build = os.path.join(tree, "build")
        run([cmake, "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DSE_BUILD_BENCH=OFF"], tree)
        run([cmake, "--build", build, "-j", "2", "--target", "se_host",
             NAME + "_tests", "pin_meaning_tests", "se_lv2_bundles", "se_release_binaries"], tree, timeout=1500)
        problems = []
        for suite in (NAME + "_tests", "pin_meaning_tests"):  # the latter checks its pin table against it
            print(suite, run([os.path.join(build, suite)], build).stdout.strip().splitlines()[-1])
        host = os.path.join(build, "se_host")
        info = run([host, "info", "se_" + NAME], build).stdout
        if "gain  decibels" not in info or TITLE not in info:
            problems.append("se_host info does not show the pin table:\n" + info)
        render = run([host, "render", "se_" + NAME, "--seconds", "0.05", "--set", "Level=-6dB", "--out",
                      os.path.join(tmp, "out.wav")], build)
        if "warning" in render.stderr:
            problems.append("the render warns: " + render.stderr)
        validate = run([host, "validate", "se_" + NAME, "--level", "1", "--no-timing"], build).stdout
        print(validate.strip().splitlines()[-1])
        if "9 passed, 0 failed" not in validate:
            problems.append("validate:\n" + validate)
        ttl = os.path.join(build, "lv2", "se_%s.lv2" % NAME, "se_%s.ttl" % NAME)
        if not os.path.exists(ttl):
            problems.append("no LV2 bundle se_%s.lv2" % NAME)
        else:
            # Level's gain reaches -inf dB at 0 V, so its port stays in volts, over the pin's own range.
            port = re.search(r'lv2:symbol "level" ;(.*?)\]', open(ttl).read(), re.S)
            if not port or not all(t in port.group(1) for t in ("lv2:default 10.0", "lv2:minimum 0.0",
                                                                 "lv2:maximum 10.0", '"volt"')):
                problems.append("the bundle's level port is not 0 V to 10 V: %s" % (port.group(1) if port else "none"))
        # The build's list of deliverables has the new module; the archives carry the list.
        with open(os.path.join(build, "deliverables.txt")) as listed:
            deliverables = listed.read().split()
        if "se_" + NAME not in deliverables:
            problems.append("the build's list of deliverables lacks se_%s: %s" % (NAME, " ".join(deliverables)))
        here = os.path.dirname(os.path.abspath(__file__))
        archive = subprocess.run([sys.executable, os.path.join(here, "check_archive.py"), cpack,
                                  os.path.join(build, "CPackConfig.cmake"), "linux", version,
                                  ";".join(deliverables)], capture_output=True, text=True, timeout=300)
        if archive.returncode != 0:
            problems.append("the release archives:\n" + archive.stdout[-3000:] + archive.stderr[-3000:])
        if problems:
            sys.exit("\n".join(problems))
        print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:5])
