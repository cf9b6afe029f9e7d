"""A mint that never answers: each request of the exchange is bounded at
about 30 s, after which the step fails with the transport's error. A suite
of its own, so that ctest waits it out beside the others."""

import re
import unittest

import trusted_publishing_test

# The bound is 30 s; the limit leaves room for a loaded machine.
BOUND_SECONDS = 30
WAIT_LIMIT = 75


class MintThatNeverAnswers(trusted_publishing_test.TrustedPublishingCase):

    def test_the_step_fails_once_the_request_bound_has_passed(self):
        self.build_sdist()
        index = self.trusted_index(mint="silent", claims=trusted_publishing_test.GITLAB_CLAIMS)

        run = self.run_wendrake(self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt),
                                timeout=WAIT_LIMIT + 15)

        self.assertEqual(run.returncode, 1, run.describe())
        self.assertRegex(run.stdout.decode(), "^: trusted publishing: POST %s/_/oidc/mint-token: "
                         "Operation timed out after 3\\d{4} milliseconds with 0 bytes received\\n$"
                         % re.escape(index.origin))
        self.assertGreaterEqual(run.seconds, BOUND_SECONDS - 1)
        self.assertLess(run.seconds, WAIT_LIMIT)
        self.assertEqual(index.stored_files(), [])


if __name__ == "__main__":
    unittest.main()
