"""Bundles that cannot work, in the hands of a real LV2 host (lv2file; jalv
gets the same bundles in lv2_jalv_test.py, where a JACK server runs): a
deliverable whose main answers null, a bundle whose deliverable is
missing, a deliverable with other pins than the bundle describes.
instantiate must answer null with the bridge's reason on stderr, the host
must report that it could not instantiate and exit with an error, and
nothing may crash. (lv2apply is left out: it uses the null instance and
dies of a segmentation fault, a fault of its own.)"""
import os
import shutil
import sys

import lv2_support as s


def broken_bundles(build, tmp):
    """(what, folder) for each broken bundle, made from the se_glide bundle."""
    source = build.bundle("se_glide")
    cases = []

    null_main = os.path.join(tmp, "null_main", "se_glide.lv2")
    shutil.copytree(source, null_main)
    shutil.copyfile(os.path.join(build.dir, "fixtures", "fixture_null_main.so"), os.path.join(null_main, "se_glide.so"))
    cases.append(("main answers null", null_main, "main returned null"))

    missing = os.path.join(tmp, "missing", "se_glide.lv2")
    shutil.copytree(source, missing)
    os.remove(os.path.join(missing, "se_glide.so"))
    cases.append(("deliverable missing", missing, "se_glide.so"))

    # T-Sieve's binary in T-Glide's bundle: six ports, the description has three.
    other = os.path.join(tmp, "other", "se_glide.lv2")
    shutil.copytree(source, other)
    shutil.copyfile(os.path.join(build.dir, "se_sieve.so"), os.path.join(other, "se_glide.so"))
    cases.append(("other pins", other, "ports"))
    return cases


def main(build_dir):
    build = s.Build(build_dir)
    with s.temp_dir() as tmp:
        wav = os.path.join(tmp, "in.wav")
        s.write_wav(wav, 48000, s.test_signal(4800, 48000, seed=3))
        for what, bundle, reason in broken_bundles(build, tmp):
            env = s.env_for(os.path.dirname(bundle))
            for host in (["lv2file", "-i", wav, "-o", os.path.join(tmp, "out.wav")],):
                done = s.run(host + [s.uri("se_glide")], env=env, check=False, timeout=30)
                said = done.stdout + done.stderr
                s.expect(done.returncode > 0, "%s, %s: exit code %d, expected a failure\n%s" %
                         (what, host[0], done.returncode, said))
                s.expect("instantiate" in said.lower(), "%s, %s: the host does not say it failed to instantiate:\n%s" %
                         (what, host[0], said))
                s.expect("se_lv2_bridge:" in said and reason in said,
                         "%s, %s: the bridge does not say why (%s):\n%s" % (what, host[0], reason, said))
        # se_host lv2 refuses to write a bundle for a deliverable that is none.
        done = s.run([build.se_host, "lv2", os.path.join(build.dir, "fixtures", "fixture_null_main.so"), "--out",
                      os.path.join(tmp, "never.lv2")], check=False)
        s.expect(done.returncode == 1 and "main returned null" in done.stderr and done.stderr.count("\n") == 1,
                 "se_host lv2 on a null main: exit %d, stderr %r" % (done.returncode, done.stderr))
        s.expect(not os.path.exists(os.path.join(tmp, "never.lv2")), "se_host lv2 left a bundle for a null main")
    s.finish()


if __name__ == "__main__":
    main(sys.argv[1])
