"""Runs the documentation's examples and fails on an error or a warning.
  check_examples.py SE_HOST SOURCE_DIR
README.md: every command of its ```sh blocks, in order, in one scratch
folder (so that tones.wav, made first, feeds the later ones), with
./se_host and build/native/se_host standing for SE_HOST and ../../ for the
source tree; `cd` lines are left out, and so are `wine` lines (the Windows
build's own suite runs those). docs/patch-format.md: each ```json block as
a patch file, given the README's tones.wav with --in when it has "inputs".
Every patch in tools/se_host/patches/ renders on its own too. A command
fails the test when it exits non-zero or writes a warning on stderr."""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def commands_of(markdown):
    """The shell commands of the ```sh blocks: continuation lines joined,
    comment lines and trailing comments dropped."""
    found = []
    for block in re.findall(r"^```sh\n(.*?)^```", markdown, re.S | re.M):
        command = ""
        for line in block.splitlines():
            if not command and line.lstrip().startswith("#"):
                continue
            line = re.sub(r"\s+#\s.*$", "", line)
            if line.endswith("\\"):
                command += line[:-1] + " "
                continue
            command += line
            if command.strip():
                found.append(command.strip())
            command = ""
    return found


def q(text):
    """A path as one shell word: the build may sit in a folder with spaces."""
    return shlex.quote(text)


def main(host, source):
    problems = []
    with tempfile.TemporaryDirectory(prefix="se_examples_") as work:
        env = {k: v for k, v in os.environ.items() if k != "SE_MODULE_PATH"}

        def run(command, label):
            done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=work, env=env,
                                  capture_output=True, text=True, timeout=600)
            warned = [line for line in done.stderr.splitlines() if "warning" in line.lower()]
            status = "ok" if done.returncode == 0 and not warned else "FAILED"
            print("%s: %s: %s" % (status, label, command))
            if done.returncode != 0:
                problems.append("%s exits %d: %s\n%s" % (label, done.returncode, command, done.stderr.strip()))
            elif warned:
                problems.append("%s warns: %s\n%s" % (label, command, "\n".join(warned)))

        readme = open(os.path.join(source, "README.md")).read()
        for command in commands_of(readme):
            if command.startswith("cd ") or command.startswith("wine "):
                continue
            command = command.replace("build/native/se_host", q(host)).replace("./se_host", q(host))
            command = command.replace("../../", q(source + "/"))
            run(command, "README.md")

        patch_doc = open(os.path.join(source, "docs", "patch-format.md")).read()
        for n, text in enumerate(re.findall(r"^```json\n(.*?)^```", patch_doc, re.S | re.M)):
            path = os.path.join(work, "doc_patch_%d.json" % n)
            with open(path, "w") as f:
                f.write(text)
            given = " --in tones.wav" if "inputs" in json.loads(text) else ""
            run("%s patch %s%s --tail auto --out doc_patch_%d.wav -q" % (q(host), q(path), given, n), "docs/patch-format.md")

        patches = os.path.join(source, "tools", "se_host", "patches")
        for name in sorted(os.listdir(patches)):
            path = os.path.join(patches, name)
            given = " --in tones.wav" if "inputs" in json.load(open(path)) else ""
            run("%s patch %s%s --out %s -q" % (q(host), q(path), given, q("patch_%s.wav" % name)), "tools/se_host/patches")
    if problems:
        sys.exit("\n\n".join(problems))
    print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:3])
