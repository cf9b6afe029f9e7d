"""Settings and credentials from a `.env` file in the project publish the
same way as settings from the environment, which still wins."""

import os
import subprocess
import unittest

import support
from support import SAMPLE_SDIST


class EnvFileTest(support.EndToEndCase):

    def write_env_file(self, text):
        with open(os.path.join(self.project, ".env"), "w", encoding="utf-8") as env_file:
            env_file.write(text)

    def test_credentials_and_settings_from_the_env_file_publish_the_project(self):
        # Quoted, with a blank and a hash inside, as a real token file might be.
        index = self.start_index(password="pa ss#" + os.urandom(6).hex())
        self.write_env_file(
            "# publishing settings\n"
            "export PLUGIN_REPOSITORY=%s\n"
            "PLUGIN_USERNAME: %s\n"
            "PLUGIN_PASSWORD=\"%s\"  # keep this file out of the repository\n"
            "PLUGIN_SKIP_BUILD=false\n" % (index.upload_url, index.user, index.password))

        run = self.run_wendrake(self.base_environment())

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(run.stdout, b"", run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        self.assertEqual(support.read_bytes(index.stored(SAMPLE_SDIST)),
                         support.read_bytes(os.path.join(self.project, "dist", SAMPLE_SDIST)))
        self.assertEqual(len(support.LOG_ENTRY_START.findall(run.stderr)), 2, run.describe())
        self.assert_no_secret(index.password, run.stdout, run.stderr)

    def test_the_environment_wins_over_the_env_file(self):
        index = self.start_index()
        self.write_env_file("PLUGIN_USERNAME=%s\nPLUGIN_PASSWORD=not-the-password\n"
                            "PLUGIN_SKIP_BUILD=false\n" % index.user)
        env = self.base_environment()
        env.update({"PLUGIN_REPOSITORY": index.upload_url, "PLUGIN_PASSWORD": index.password})

        run = self.run_wendrake(env)

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])

    def test_the_pypi_credential_names_in_the_env_file_upload_a_prebuilt_archive(self):
        index = self.start_index()
        subprocess.run([support.SYSTEM_PYTHON, "setup.py", "sdist"], cwd=self.project,
                       env=self.base_environment(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)
        self.write_env_file("PYPI_USERNAME=%s\nPYPI_PASSWORD='%s'\n" % (index.user, index.password))
        env = self.base_environment()
        env["PLUGIN_REPOSITORY"] = index.upload_url

        run = self.run_wendrake(env)

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        # Only the upload ran: the build is skipped unless asked for.
        self.assertEqual(len(support.LOG_ENTRY_START.findall(run.stderr)), 1, run.describe())


if __name__ == "__main__":
    unittest.main()
