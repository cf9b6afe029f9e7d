"""`cmake --install` gives a CI image a working wendrake and its manual page."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import support

MAN_PAGE = os.path.join(support.SOURCE_DIR, "doc", "wendrake.1")


def rendered_man_page():
    """The manual page as plain text, as `man` would show it."""
    return subprocess.run(["groff", "-man", "-Tutf8", "-P-cbu", MAN_PAGE], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True, timeout=60).stdout.decode()


class InstallTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not support.BUILD_DIR:
            raise AssertionError("WENDRAKE_BUILD_DIR does not name the build tree")
        cls.prefix = tempfile.mkdtemp(prefix="wendrake-install-")
        cls.install = subprocess.run(["cmake", "--install", support.BUILD_DIR,
                                      "--prefix", cls.prefix],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     timeout=120, check=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout.decode(errors="replace"))

    def test_the_installed_program_is_the_built_one_and_runs(self):
        installed = os.path.join(self.prefix, "bin", "wendrake")
        self.assertTrue(os.access(installed, os.X_OK), installed)
        self.assertEqual(support.read_bytes(installed), support.read_bytes(support.WENDRAKE))
        empty = tempfile.mkdtemp(prefix="wendrake-install-run-")
        self.addCleanup(shutil.rmtree, empty, ignore_errors=True)

        # With no twine to be found, the upload step fails with its own line.
        run = subprocess.run([installed], cwd=empty, env={"PATH": empty, "HOME": empty},
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=30, check=False)

        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(run.stdout, b': exec: "twine": executable file not found in $PATH\n')
        self.assertEqual(run.stderr, b"")

    def test_the_installed_program_runs_the_installed_token_exchange(self):
        installed = os.path.join(self.prefix, "bin", "wendrake")
        helper = os.path.join(self.prefix, "libexec", "wendrake", "wendrake-token-exchange")
        self.assertTrue(os.access(helper, os.X_OK), helper)
        silent = support.reserved_silent_port()
        self.addCleanup(silent.close)
        origin = "http://127.0.0.1:%d" % silent.getsockname()[1]
        empty = tempfile.mkdtemp(prefix="wendrake-install-run-")
        self.addCleanup(shutil.rmtree, empty, ignore_errors=True)

        # Only the exchange program gets as far as a connection.
        run = subprocess.run([installed], cwd=empty, stdin=subprocess.DEVNULL,
                             env={"PATH": empty, "HOME": empty, "GITLAB_CI": "true",
                                  "PYPI_ID_TOKEN": "a.b.c", "PLUGIN_USERNAME": "__token__",
                                  "PLUGIN_REPOSITORY": origin + "/legacy/"},
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, check=False)

        self.assertEqual(run.returncode, 1, run)
        self.assertRegex(run.stdout.decode(), r"^: trusted publishing: GET %s/_/oidc/audience: "
                         r"Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: "
                         r"Couldn't connect to server\n$" % re.escape(origin))
        self.assertEqual(run.stderr, b"")

    def test_the_manual_page_is_installed_in_section_one(self):
        installed = os.path.join(self.prefix, "share", "man", "man1", "wendrake.1")
        self.assertEqual(support.read_bytes(installed), support.read_bytes(MAN_PAGE))


class ManPageTest(unittest.TestCase):

    def test_the_manual_page_renders_without_warnings(self):
        check = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", MAN_PAGE],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                               check=False)
        self.assertEqual(check.returncode, 0)
        self.assertEqual(check.stderr.decode(), "")

    def test_the_manual_page_describes_every_option_and_variable_of_the_help_screen(self):
        help_screen = subprocess.run([support.WENDRAKE, "--help"], env={"PATH": "/usr/bin:/bin"},
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=30, check=False).stdout
        self.assertIn(b"GLOBAL OPTIONS:", help_screen)
        text = help_screen.decode()
        options = re.findall(r"^\s+(--[a-z_]+)", text, re.MULTILINE)
        variables = re.findall(r"\$([A-Z_]+)", text)
        self.assertGreaterEqual(len(options), 6, text)
        page = rendered_man_page()
        for name in options + variables:
            self.assertIn(name, page)


if __name__ == "__main__":
    unittest.main()
