"""While a real upload runs, the password is on no process's command line:
twine gets it through its environment."""

import json
import os
import time
import unittest

import support
from support import SAMPLE_SDIST


class SecrecyTest(support.EndToEndCase):

    def wait_for_sampler(self, record):
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(record, "sampler.done")):
            if time.monotonic() > deadline:
                self.fail("the command-line sampler did not finish")
            time.sleep(0.05)
        with open(os.path.join(record, "cmdlines.json"), encoding="ascii") as recorded:
            return json.load(recorded)

    def test_the_password_is_on_no_command_line_while_twine_uploads(self):
        index = self.start_index()
        record = os.path.join(self.workdir, "record")
        os.mkdir(record)
        env = self.base_environment(path_first=[support.TOOLS_DIR])
        env.update({
            "PLUGIN_REPOSITORY": index.upload_url,
            "PLUGIN_USERNAME": index.user,
            "PLUGIN_PASSWORD": index.password,
            "PLUGIN_SKIP_BUILD": "false",
            "WENDRAKE_TEST_RECORD_DIR": record,
        })

        run = self.run_wendrake(env)

        self.assertEqual(run.returncode, 0, run.describe())
        # The upload went through the recording wrapper to the real twine.
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        sampled = self.wait_for_sampler(record)

        with open(os.path.join(record, "argv"), "rb") as argv:
            arguments = argv.read().split(b"\0")[:-1]
        self.assertEqual(arguments, [b"upload", b"--repository-url", index.upload_url.encode(),
                                     b"--username", index.user.encode(), b"dist/*"])
        with open(os.path.join(record, "twine-password"), "rb") as given:
            self.assertEqual(given.read(), index.password.encode())

        cmdlines = sampled["cmdlines"]
        # The sampler really watched twine and wendrake at work ...
        self.assertTrue(any(len(c) > 2 and c[1] == support.SYSTEM_TWINE and "upload" in c
                            for c in cmdlines), cmdlines)
        self.assertTrue(any(support.WENDRAKE in c[:2] for c in cmdlines), cmdlines)
        # ... and none of them carried the password.
        for cmdline in cmdlines:
            self.assertFalse(any(index.password in argument for argument in cmdline), cmdline)
        self.assert_no_secret(index.password, run.stdout, run.stderr)

    def test_a_long_password_in_the_repository_url_is_masked_in_twines_own_output(self):
        # Twine prints the repository URL it uploads to, wrapped at the
        # console's width unless told otherwise: a long password would show
        # in pieces that no masking could recognise.
        index = self.start_index()
        url_password = "url-" + os.urandom(60).hex()
        url = index.upload_url.replace("http://", "http://%s:%s@" % (index.user, url_password))
        env = self.base_environment()
        env.update({
            "PLUGIN_REPOSITORY": url,
            "PLUGIN_USERNAME": index.user,
            "PLUGIN_PASSWORD": index.password,
            "PLUGIN_SKIP_BUILD": "false",
            "COLUMNS": "80",  # what a CI runner may set; twine gets a console as wide as the URL
        })

        run = self.run_wendrake(env)

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        masked_url = index.upload_url.replace("http://", "http://%s:****@" % index.user)
        self.assertIn(("Uploading distributions to " + masked_url).encode(), run.stderr, run.describe())
        for start in range(0, len(url_password) - 12):
            self.assert_no_secret(url_password[start:start + 12], run.stdout, run.stderr)


if __name__ == "__main__":
    unittest.main()
