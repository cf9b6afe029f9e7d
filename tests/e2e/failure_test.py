"""A publish that the index or the network refuses ends with status 1 and
an error line of twine's own explanation, promptly and never as a success."""

import os
import re
import subprocess
import unittest

import support
from support import LOG_ENTRY_START, SAMPLE_SDIST

# Well under the run timeout: a refused connection or a missing password
# must end the step at once, not after retries or a prompt.
PROMPT_LIMIT = 30

# Padding to a console thousands of columns wide shows as long runs of
# spaces; twine's own layout at a console as wide as its lines never does.
PADDING = re.compile(rb" {200,}")

# Stands in for twine: records the COLUMNS it got and everything the real
# twine wrote, then hands both on unchanged, exit status included.
RECORDING_TWINE = """#!/bin/bash
record=%s
printf '%%s' "${COLUMNS-unset}" >"$record/columns"
/usr/bin/twine "$@" >"$record/output" 2>&1
status=$?
cat "$record/output"
exit $status
"""


class FailureTest(support.EndToEndCase):

    def setUp(self):
        super().setUp()
        subprocess.run([support.SYSTEM_PYTHON, "setup.py", "sdist"], cwd=self.project,
                       env=self.base_environment(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)
        self.sdist = os.path.join(self.project, "dist", SAMPLE_SDIST)

    def upload_environment(self, url, user, password=None):
        env = self.base_environment()
        env.update({"PLUGIN_REPOSITORY": url, "PLUGIN_USERNAME": user})
        if password is not None:
            env["PLUGIN_PASSWORD"] = password
        return env

    def test_uploading_the_same_file_again_fails_with_the_index_refusal(self):
        index = self.start_index()
        env = self.upload_environment(index.upload_url, index.user, index.password)
        first = self.run_wendrake(env)
        self.assertEqual(first.returncode, 0, first.describe())
        stored = support.read_bytes(index.stored(SAMPLE_SDIST))

        again = self.run_wendrake(env)

        self.assert_failed_with_tool_error(again)
        self.assertTrue(again.stdout.endswith(b": exit status 1\n"), again.describe())
        self.assertIn(b"400", again.stdout)
        self.assertIn(b"File already exists.", support.flattened(again.stdout))
        # A failed tool is not logged.
        self.assertEqual(LOG_ENTRY_START.findall(again.stderr), [], again.describe())
        self.assertEqual(support.read_bytes(index.stored(SAMPLE_SDIST)), stored)
        self.assert_no_secret(index.password, again.stdout, again.stderr)

    def test_a_wrong_password_fails_with_the_index_refusal_and_stores_nothing(self):
        index = self.start_index()
        wrong = "wrong-" + os.urandom(6).hex()

        run = self.run_wendrake(self.upload_environment(index.upload_url, index.user, wrong))

        self.assert_failed_with_tool_error(run)
        self.assertTrue(run.stdout.endswith(b": exit status 1\n"), run.describe())
        self.assertIn(b"403", run.stdout)
        self.assertIn(b"Invalid or non-existent authentication information.",
                      support.flattened(run.stdout))
        self.assertEqual(index.stored_files(), [])
        self.assert_no_secret(wrong, run.stdout, run.stderr)

    def test_a_wrong_password_gives_twines_unpadded_output_with_a_url_password_masked(self):
        index = self.start_index()
        wrong = "wrong-" + os.urandom(6).hex()
        url_password = "url-" + os.urandom(60).hex()
        with_password = index.upload_url.replace(
            "http://", "http://%s:%s@" % (index.user, url_password))
        record = os.path.join(self.workdir, "record")
        os.mkdir(record)
        twine = os.path.join(record, "bin", "twine")
        os.mkdir(os.path.dirname(twine))
        with open(twine, "w", encoding="ascii") as script:
            script.write(RECORDING_TWINE % record)
        os.chmod(twine, 0o755)
        masked = with_password.replace(url_password, "****").encode()
        # twine keeps the caller's COLUMNS unless the URL holds a password;
        # then its lines that hold the URL arrive whole.
        for url, columns in [(index.upload_url, b"80"), (with_password, None)]:
            with self.subTest(url_password=url != index.upload_url):
                env = self.base_environment(path_first=[os.path.dirname(twine)])
                env.update({"PLUGIN_REPOSITORY": url, "PLUGIN_USERNAME": index.user,
                            "PLUGIN_PASSWORD": wrong,
                            "COLUMNS": "80"})  # what a CI runner may set

                run = self.run_wendrake(env)

                self.assert_failed_with_tool_error(run)
                self.assertIn(b"403", run.stdout)
                self.assertIsNone(PADDING.search(run.stdout), run.describe())
                given = support.read_bytes(os.path.join(record, "columns"))
                if columns is not None:
                    self.assertEqual(given, columns)
                else:
                    self.assertNotEqual(given, b"80")
                    self.assertIn(b"Uploading distributions to " + masked + b"\n", run.stdout)
                    self.assertIn(b"HTTPError: 403 Forbidden from " + masked, run.stdout)
                # Byte for byte what twine wrote, but for the masked password.
                written = support.read_bytes(os.path.join(record, "output"))
                self.assertIn(b"Invalid or non-existent authentication information.", written)
                expected = written.replace(url_password.encode(), b"****")
                self.assertEqual(run.stdout, expected + b": exit status 1\n", run.describe())
                for start in range(0, len(url_password) - 12):
                    self.assert_no_secret(url_password[start:start + 12], run.stdout, run.stderr)
                self.assert_no_secret(wrong, run.stdout, run.stderr)
        self.assertEqual(index.stored_files(), [])

    def test_a_repository_that_refuses_connections_fails_promptly(self):
        silent = support.reserved_silent_port()
        self.addCleanup(silent.close)
        url = "http://127.0.0.1:%d/legacy/" % silent.getsockname()[1]

        run = self.run_wendrake(self.upload_environment(url, "publisher", "pw"))

        self.assert_failed_with_tool_error(run)
        self.assertLess(run.seconds, PROMPT_LIMIT, run.describe())
        flat = support.flattened(run.stdout)
        self.assertIn(b"ConnectionError", flat)
        self.assertIn(b"Connection refused", flat)
        self.assertEqual(run.stderr, b"", run.describe())

    def test_without_a_password_twine_cannot_prompt_and_the_step_fails(self):
        index = self.start_index()

        run = self.run_wendrake(self.upload_environment(index.upload_url, index.user))

        self.assert_failed_with_tool_error(run)
        self.assertLess(run.seconds, PROMPT_LIMIT, run.describe())
        self.assertEqual(index.stored_files(), [])

    def test_a_failed_upload_after_a_good_build_keeps_the_build_log_and_the_archives(self):
        silent = support.reserved_silent_port()
        self.addCleanup(silent.close)
        os.remove(self.sdist)
        env = self.upload_environment("http://127.0.0.1:%d/legacy/" % silent.getsockname()[1],
                                      "publisher", "pw")
        env["PLUGIN_SKIP_BUILD"] = "false"

        run = self.run_wendrake(env)

        self.assert_failed_with_tool_error(run)
        entries = LOG_ENTRY_START.findall(run.stderr)
        self.assertEqual(len(entries), 1, run.describe())
        self.assertIn(b"running sdist", run.stderr)
        self.assertTrue(os.path.isfile(self.sdist))

    def test_a_failing_build_stops_before_the_upload(self):
        index = self.start_index()
        env = self.upload_environment(index.upload_url, index.user, index.password)
        env["PLUGIN_SKIP_BUILD"] = "false"
        env["PLUGIN_SETUPFILE"] = "no-such-setup.py"

        run = self.run_wendrake(env)

        self.assertEqual(run.returncode, 1, run.describe())
        self.assertIn(b"no-such-setup.py", run.stdout)
        self.assertTrue(run.stdout.endswith(b": exit status 2\n"), run.describe())
        self.assertEqual(run.stderr, b"", run.describe())
        self.assertNotIn("POST", index.request_log())


if __name__ == "__main__":
    unittest.main()
