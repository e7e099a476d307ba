#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""kesta serve as the package installs it: the units start the installed
command with options it takes, and the shipped configuration is usable."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["KESTA_BUILD_DIR"]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kesta-package-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.root], check=True,
                       capture_output=True)
        cls.tool = os.path.join(cls.root, "bin", "kesta")
        libs = [os.path.join(cls.root, d) for d in ("lib", "lib/x86_64-linux-gnu", "lib64")]
        cls.env = {**os.environ, "LD_LIBRARY_PATH": ":".join(libs)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def units(self):
        return {kind: os.path.join(self.root, "lib/systemd", kind, "kesta-serve.service")
                for kind in ("system", "user")}

    def test_units_start_the_installed_command(self):
        for kind, unit in self.units().items():
            with self.subTest(kind):
                with open(unit) as f:
                    text = f.read()
                exec_start = re.search(r"^ExecStart=(\S+) serve(.*)$", text, re.M)
                self.assertEqual(exec_start.group(1), "/usr/bin/kesta")
                # Every option the unit gives, the installed command takes.
                args = exec_start.group(2).split()
                probe = [a for a in args if a != "--check-config"] + ["--help"]
                r = subprocess.run([self.tool, "serve", *probe], capture_output=True, text=True,
                                   env=self.env)
                self.assertEqual(r.returncode, 0, r.stderr)
                if not shutil.which("systemd-analyze"):
                    continue
                # The unit as it would stand with the command at its place (a
                # session's unit checked by the system's manager: the same keys).
                here = os.path.join(self.root, "verify-" + kind)
                os.makedirs(here, exist_ok=True)
                local = os.path.join(here, "kesta-serve.service")
                with open(local, "w") as f:
                    f.write(text.replace("/usr/bin/kesta", self.tool))
                r = subprocess.run(["systemd-analyze", "verify", local], capture_output=True, text=True, env=self.env, timeout=60)
                problems = [l for l in (r.stdout + r.stderr).splitlines() if "kesta-serve" in l]
                self.assertEqual((r.returncode, problems), (0, []), r.stderr)

    def test_the_shipped_configuration_is_usable(self):
        example = os.path.join(self.root, "share/doc/kesta/serve.conf.example")
        home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(home, ".local/share/kesta/templates"), exist_ok=True)
        env = {**self.env, "HOME": home, "XDG_DATA_HOME": "", "XDG_STATE_HOME": "",
               "XDG_CONFIG_HOME": ""}
        r = subprocess.run([self.tool, "serve", "--config", example, "--check-config"],
                           capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("usable", r.stdout)


if __name__ == "__main__":
    unittest.main()
