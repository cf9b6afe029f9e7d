"""wendrake builds and publishes a real project with setuptools and twine,
and pip can install what it published."""

import datetime
import os
import subprocess
import unittest

import support
from support import LOG_ENTRY_START, SAMPLE_SDIST, SAMPLE_WHEEL


class PublishTest(support.EndToEndCase):

    def publish_environment(self, index, **extra):
        env = self.base_environment()
        env.update({
            "PLUGIN_REPOSITORY": index.upload_url,
            "PLUGIN_USERNAME": index.user,
            "PLUGIN_PASSWORD": index.password,
            "PLUGIN_SKIP_BUILD": "false",
        })
        env.update(extra)
        return env

    def assert_log_of_build_and_upload(self, run, uploaded):
        """stderr holds exactly two log entries: the build's, then the upload's."""
        starts = [match.start() for match in LOG_ENTRY_START.finditer(run.stderr)]
        self.assertEqual(len(starts), 2, run.describe())
        self.assertEqual(starts[0], 0, run.describe())
        self.assertTrue(run.stderr.endswith(b"\n"), run.describe())
        build_entry = run.stderr[starts[0]:starts[1]]
        upload_entry = run.stderr[starts[1]:]
        self.assertIn(b"running sdist", build_entry)
        self.assertIn(b"Creating tar archive", build_entry)
        self.assertNotIn(b"Uploading", build_entry)
        for filename in uploaded:
            self.assertIn(b"Uploading " + filename.encode(), support.flattened(upload_entry))

    def assert_stamped_with_local_time(self, run, started, finished):
        """Each entry's date and time is the local time of the test's zone."""
        zone = datetime.timezone(datetime.timedelta(seconds=support.TEST_TIME_ZONE_OFFSET))
        earliest = started.astimezone(zone).replace(microsecond=0, tzinfo=None)
        latest = finished.astimezone(zone).replace(tzinfo=None)
        for match in LOG_ENTRY_START.finditer(run.stderr):
            stamp = datetime.datetime.strptime(match.group()[:19].decode(), "%Y/%m/%d %H:%M:%S")
            self.assertTrue(earliest <= stamp <= latest,
                            "%s is not between %s and %s" % (stamp, earliest, latest))

    def test_a_build_and_upload_publishes_the_sdist_that_pip_then_installs(self):
        index = self.start_index()
        self.assertEqual(self.dist_files(), [])

        started = datetime.datetime.now(datetime.timezone.utc)
        run = self.run_wendrake(self.publish_environment(index))
        finished = datetime.datetime.now(datetime.timezone.utc)

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(run.stdout, b"", run.describe())
        self.assertEqual(self.dist_files(), [SAMPLE_SDIST])
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        self.assertEqual(support.read_bytes(index.stored(SAMPLE_SDIST)),
                         support.read_bytes(os.path.join(self.project, "dist", SAMPLE_SDIST)))
        self.assert_log_of_build_and_upload(run, [SAMPLE_SDIST])
        self.assert_stamped_with_local_time(run, started, finished)
        self.assert_no_secret(index.password, run.stdout, run.stderr)

        python, env = self.install_from_index(index)
        self.assertIn("GET /files/wendrake-sample/%s " % SAMPLE_SDIST, index.request_log())
        imported = subprocess.run(
            [python, "-I", "-c",
             "import wendrake_sample, sys; print(wendrake_sample.greet()); "
             "print(wendrake_sample.__file__.startswith(sys.prefix))"],
            env=env, cwd=self.workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=60, check=False)
        self.assertEqual(imported.returncode, 0, imported.stderr.decode(errors="replace"))
        self.assertEqual(imported.stdout.decode().splitlines(), [support.SAMPLE_GREETING, "True"])

    def test_two_distribution_kinds_build_both_archives_and_upload_each_of_them(self):
        index = self.start_index()

        run = self.run_wendrake(self.publish_environment(
            index, PLUGIN_DISTRIBUTIONS="sdist, bdist_wheel"))

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(run.stdout, b"", run.describe())
        built = [SAMPLE_SDIST, SAMPLE_WHEEL]
        self.assertEqual(self.dist_files(), built)
        self.assertEqual(index.stored_files(), built)
        for filename in built:
            self.assertEqual(support.read_bytes(index.stored(filename)),
                             support.read_bytes(os.path.join(self.project, "dist", filename)),
                             filename)
        self.assertIn(b"running bdist_wheel", run.stderr)
        self.assert_log_of_build_and_upload(run, built)

    def test_options_on_the_command_line_publish_like_the_environment(self):
        index = self.start_index()

        run = self.run_wendrake(self.base_environment(), args=[
            "--repository", index.upload_url, "--username", index.user,
            "--password", index.password, "--skip_build=false",
            "--distributions", "bdist_wheel"])

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(run.stdout, b"", run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_WHEEL])
        self.assertEqual(support.read_bytes(index.stored(SAMPLE_WHEEL)),
                         support.read_bytes(os.path.join(self.project, "dist", SAMPLE_WHEEL)))

    def test_without_settings_the_step_only_uploads_what_an_earlier_step_built(self):
        index = self.start_index()
        subprocess.run([support.SYSTEM_PYTHON, "setup.py", "sdist"], cwd=self.project,
                       env=self.base_environment(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)
        built = support.read_bytes(os.path.join(self.project, "dist", SAMPLE_SDIST))
        env = self.base_environment()
        env.update({"PLUGIN_REPOSITORY": index.upload_url, "PYPI_USERNAME": index.user,
                    "PYPI_PASSWORD": index.password})

        run = self.run_wendrake(env)

        self.assertEqual(run.returncode, 0, run.describe())
        # One entry only, the upload's: the build was skipped.
        self.assertEqual(len(LOG_ENTRY_START.findall(run.stderr)), 1, run.describe())
        self.assertNotIn(b"running sdist", run.stderr)
        self.assertEqual(support.read_bytes(index.stored(SAMPLE_SDIST)), built)


if __name__ == "__main__":
    unittest.main()
