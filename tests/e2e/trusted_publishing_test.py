"""Trusted publishing: with the user __token__ and no password, wendrake
trades the CI system's token for an upload token at an HTTPS index on
127.0.0.1 (with a CA made for the test) and real twine uploads with it. Each
failure of the exchange ends the step with status 1 and one error line that
says what to fix; a given password or a job without a token source makes no
request at all."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import support
from support import SAMPLE_SDIST

GITHUB_CLAIMS = {
    "repository": "example/sample",
    "workflow_ref": "example/sample/.github/workflows/release.yml@refs/tags/v0.1.0",
    "ref": "refs/tags/v0.1.0",
}
GITLAB_CLAIMS = {
    "project_path": "example/sample",
    "ci_config_ref_uri": "gitlab.com/example/sample//.gitlab-ci.yml@refs/heads/main",
    "ref": "main",
    "environment": "release",
}
REFUSAL = ("invalid-publisher: valid token, but no corresponding publisher (Publisher with "
           "matching claims was not found); invalid-reuse-token: invalid token: already used")
# A cancelled step ends within this many seconds of the signal.
CANCEL_LIMIT = 10


class TrustedPublishingCase(support.EndToEndCase):

    def setUp(self):
        super().setUp()
        self.certificates = support.TestCertificates(self.workdir)
        self.request_token = "rt-" + os.urandom(12).hex()

    def build_sdist(self):
        subprocess.run([support.SYSTEM_PYTHON, "setup.py", "sdist"], cwd=self.project,
                       env=self.base_environment(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)

    def trusted_index(self, audience="pypi", mint="grant", claims=GITHUB_CLAIMS):
        self.jwt = support.unsigned_jwt(dict(claims, aud=audience))
        return self.start_index(user="__token__", certificates=self.certificates,
                                audience=audience, mint=mint, jwt=self.jwt)

    def github_endpoint(self, audience="pypi"):
        endpoint = support.CiTokenEndpoint(self.workdir, self.certificates, audience,
                                           self.request_token, self.jwt)
        self.addCleanup(endpoint.stop)
        return endpoint

    def step_environment(self, index, **extra):
        env = self.base_environment()
        env.update({"PLUGIN_REPOSITORY": index.upload_url, "PLUGIN_USERNAME": "__token__",
                    "REQUESTS_CA_BUNDLE": self.certificates.ca})
        env.update(extra)
        return env

    def github_environment(self, index, endpoint, **extra):
        return self.step_environment(index, ACTIONS_ID_TOKEN_REQUEST_URL=endpoint.request_url,
                                     ACTIONS_ID_TOKEN_REQUEST_TOKEN=self.request_token, **extra)

    def gitlab_environment(self, index, **tokens):
        return self.step_environment(index, GITLAB_CI="true", **tokens)

    def exchange_secrets(self, index):
        return [self.request_token, self.jwt, *index.minted_tokens()]

    def assert_exchange_failed(self, run, line, index):
        self.assertEqual(run.returncode, 1, run.describe())
        self.assertEqual(run.stdout.decode(), line)
        self.assertNotIn("POST /legacy/", index.request_log())
        self.assertEqual(index.stored_files(), [])


class Publishing(TrustedPublishingCase):

    def test_github_actions_builds_and_uploads_with_a_minted_token(self):
        index = self.trusted_index()
        endpoint = self.github_endpoint()

        run = self.run_wendrake(self.github_environment(index, endpoint, PLUGIN_SKIP_BUILD="false"))

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(run.stdout, b"", run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        self.assertEqual(support.read_bytes(index.stored(SAMPLE_SDIST)),
                         support.read_bytes(os.path.join(self.project, "dist", SAMPLE_SDIST)))
        # The index accepts __token__ only with a token it minted, once.
        self.assertEqual(len(index.minted_tokens()), 1)
        log = index.request_log()
        self.assertLess(log.index("GET /_/oidc/audience"), log.index("POST /_/oidc/mint-token"))
        self.assertLess(log.index("POST /_/oidc/mint-token"), log.index("POST /legacy/"))
        self.assertIn("GET /idtoken?api-version=2.0&audience=pypi ", endpoint.request_log())
        self.assertEqual(len(support.LOG_ENTRY_START.findall(run.stderr)), 2, run.describe())
        for secret in self.exchange_secrets(index):
            self.assert_no_secret(secret, run.stdout, run.stderr)

    def test_gitlab_ci_uses_the_id_token_of_the_index_audience(self):
        index = self.trusted_index(audience="testpypi", claims=GITLAB_CLAIMS)
        self.build_sdist()
        other = support.unsigned_jwt(dict(GITLAB_CLAIMS, aud="pypi"))

        run = self.run_wendrake(self.gitlab_environment(index, PYPI_ID_TOKEN=other,
                                                        TESTPYPI_ID_TOKEN=self.jwt))

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        for secret in [other, *self.exchange_secrets(index)]:
            self.assert_no_secret(secret, run.stdout, run.stderr)

    def test_the_helper_honours_each_ca_bundle_variable(self):
        # SSL_CERT_FILE is not one of twine's, so there only the exchange is
        # shown to have trusted the index.
        for variable in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"):
            with self.subTest(variable=variable):
                index = self.trusted_index(claims=GITLAB_CLAIMS)
                env = self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt)
                del env["REQUESTS_CA_BUNDLE"]
                env[variable] = self.certificates.ca

                self.run_wendrake(env)

                self.assertEqual(len(index.minted_tokens()), 1, index.request_log())
                index.stop()
                os.remove(index.log_path)
                os.remove(index.minted_path)


    def test_the_helper_goes_through_the_proxy_the_step_names(self):
        silent = support.reserved_silent_port()
        self.addCleanup(silent.close)
        proxy = "http://127.0.0.1:%d" % silent.getsockname()[1]
        cases = [
            ({"https_proxy": proxy}, False),
            ({"HTTPS_PROXY": proxy}, False),
            ({"ALL_PROXY": proxy}, False),
            ({"https_proxy": proxy, "no_proxy": "127.0.0.1"}, True),
            ({"HTTPS_PROXY": proxy, "NO_PROXY": "127.0.0.1"}, True),
        ]
        for variables, direct in cases:
            with self.subTest(variables=variables):
                index = self.trusted_index(claims=GITLAB_CLAIMS)
                env = self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt, **variables)

                run = self.run_wendrake(env)

                if direct:
                    self.assertEqual(len(index.minted_tokens()), 1, run.describe())
                else:
                    self.assertRegex(run.stdout.decode(), r"^: trusted publishing: GET %s/_/oidc/"
                                     r"audience: Failed to connect to 127\.0\.0\.1 port %d "
                                     % (re.escape(index.origin), silent.getsockname()[1]))
                    self.assertEqual(index.request_log(), "")
                index.stop()
                for path in (index.log_path, index.minted_path):
                    if os.path.exists(path):
                        os.remove(path)


class Failures(TrustedPublishingCase):

    def setUp(self):
        super().setUp()
        self.build_sdist()

    def test_an_index_without_trusted_publishing(self):
        index = self.start_index(user="__token__", certificates=self.certificates)
        self.jwt = "unused"
        endpoint = self.github_endpoint()

        run = self.run_wendrake(self.github_environment(index, endpoint))

        self.assert_exchange_failed(run, ": trusted publishing: GET %s/_/oidc/audience: HTTP 404: "
                                    "the index offers no trusted publishing\n" % index.origin, index)
        self.assertEqual(endpoint.request_log(), "")

    def test_a_refused_mint_names_each_code_and_the_token_claims(self):
        cases = [
            ("github", GITHUB_CLAIMS,
             "repository=example/sample, workflow_ref=example/sample/.github/workflows/"
             "release.yml@refs/tags/v0.1.0, ref=refs/tags/v0.1.0, environment=(none)"),
            ("gitlab", GITLAB_CLAIMS,
             "project_path=example/sample, ci_config_ref_uri=gitlab.com/example/sample//"
             ".gitlab-ci.yml@refs/heads/main, ref=main, environment=release"),
        ]
        for source, claims, shown in cases:
            with self.subTest(source=source):
                index = self.trusted_index(mint="refuse", claims=claims)
                if source == "github":
                    env = self.github_environment(index, self.github_endpoint())
                else:
                    env = self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt)

                run = self.run_wendrake(env)

                self.assert_exchange_failed(
                    run, ": trusted publishing: POST %s/_/oidc/mint-token: HTTP 422: %s "
                    "(token claims: %s)\n" % (index.origin, REFUSAL, shown), index)
                for secret in self.exchange_secrets(index):
                    self.assert_no_secret(secret, run.stdout, run.stderr)
                index.stop()
                os.remove(index.log_path)

    def test_a_mint_answer_that_is_not_json(self):
        index = self.trusted_index(mint="malformed", claims=GITLAB_CLAIMS)

        run = self.run_wendrake(self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt))

        self.assert_exchange_failed(run, ": trusted publishing: POST %s/_/oidc/mint-token: HTTP 200: "
                                    "malformed answer: not JSON\n" % index.origin, index)

    def test_gitlab_without_the_variable_of_the_audience_names_it(self):
        index = self.trusted_index(audience="testpypi", claims=GITLAB_CLAIMS)

        run = self.run_wendrake(self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt))

        self.assert_exchange_failed(
            run, ': trusted publishing: GET %s/_/oidc/audience: HTTP 200: the index\'s audience is '
            '"testpypi", but the job declares no TESTPYPI_ID_TOKEN (id_tokens: TESTPYPI_ID_TOKEN: '
            'aud: testpypi)\n' % index.origin, index)
        self.assertNotIn("mint-token", index.request_log())

    def test_a_token_endpoint_that_refuses_the_request_token(self):
        index = self.trusted_index()
        endpoint = self.github_endpoint()
        env = self.github_environment(index, endpoint)
        env["ACTIONS_ID_TOKEN_REQUEST_TOKEN"] = "stale-" + os.urandom(8).hex()

        run = self.run_wendrake(env)

        self.assert_exchange_failed(run, ": trusted publishing: GET %s&audience=pypi: HTTP 401\n"
                                    % endpoint.request_url, index)
        self.assert_no_secret(env["ACTIONS_ID_TOKEN_REQUEST_TOKEN"], run.stdout, run.stderr)

    def test_an_index_whose_certificate_is_not_trusted(self):
        index = self.trusted_index(claims=GITLAB_CLAIMS)
        env = self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt)
        del env["REQUESTS_CA_BUNDLE"]

        run = self.run_wendrake(env)

        self.assert_exchange_failed(run, ": trusted publishing: GET %s/_/oidc/audience: SSL "
                                    "certificate problem: unable to get local issuer certificate\n"
                                    % index.origin, index)

    def test_a_cancel_while_the_mint_waits_ends_the_step_at_once(self):
        index = self.trusted_index(mint="silent", claims=GITLAB_CLAIMS)
        process = subprocess.Popen([support.WENDRAKE], cwd=self.project,
                                   env=self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        deadline = time.monotonic() + 30
        while "mint-token requested" not in index.request_log():
            self.assertLess(time.monotonic(), deadline, "the mint was never asked")
            time.sleep(0.05)
        helpers = children_of(process.pid)
        self.assertEqual(len(helpers), 1, helpers)

        signalled = time.monotonic()
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=CANCEL_LIMIT)

        self.assertEqual(process.returncode, 128 + signal.SIGTERM)
        self.assertLess(time.monotonic() - signalled, CANCEL_LIMIT)
        self.assertEqual((stdout, stderr), (b"", b""))
        while os.path.exists("/proc/%d" % helpers[0]):
            self.assertLess(time.monotonic() - signalled, CANCEL_LIMIT, "the helper lives on")
            time.sleep(0.05)


class HelperLocation(TrustedPublishingCase):
    """wendrake runs the exchange program from beside its own file, links
    resolved, or else from the install path; never from PATH."""

    def test_a_link_to_wendrake_finds_the_helper_and_a_lone_copy_does_not(self):
        self.build_sdist()
        linked = os.path.join(self.workdir, "linked")
        os.symlink(support.WENDRAKE, linked)
        lone = os.path.join(self.workdir, "lone")
        shutil.copy(support.WENDRAKE, lone)
        # A program of that name on PATH is never taken.
        decoy = os.path.join(self.bin, "wendrake-token-exchange")
        with open(decoy, "w", encoding="ascii") as script:
            script.write("#!/bin/sh\necho token pypi-decoy\n")
        os.chmod(decoy, 0o755)
        index = self.trusted_index(claims=GITLAB_CLAIMS)
        env = self.gitlab_environment(index, PYPI_ID_TOKEN=self.jwt)

        run = self.run_wendrake_program(linked, env)
        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])

        run = self.run_wendrake_program(lone, env)
        self.assertEqual(run.returncode, 1, run.describe())
        self.assertRegex(run.stdout.decode(), r"^: trusted publishing: fork/exec /\S+/libexec/wendrake/"
                         r"wendrake-token-exchange: no such file or directory\n$")
        self.assertEqual(len(index.minted_tokens()), 1)

    def run_wendrake_program(self, program, env):
        completed = subprocess.run([program], cwd=self.project, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=support.RUN_TIMEOUT, check=False)
        return support.Run(completed.returncode, completed.stdout, completed.stderr, 0)


class NoExchange(TrustedPublishingCase):
    """Where the step brings a password or the job offers no token, nothing
    is asked of the index or the CI, and twine runs as ever."""

    def test_no_request_without_the_conditions(self):
        index = self.trusted_index()
        password = index.password
        endpoint = self.github_endpoint()
        self.build_sdist()
        github = {"ACTIONS_ID_TOKEN_REQUEST_URL": endpoint.request_url,
                  "ACTIONS_ID_TOKEN_REQUEST_TOKEN": self.request_token}
        with_url_password = index.upload_url.replace("https://", "https://__token__:%s@" % password)
        cases = [
            # (what, settings, status)
            # The index takes the password: the upload succeeds with it.
            ("a password", dict(github, PLUGIN_PASSWORD=password), 0),
            ("a password in the URL", dict(github, PLUGIN_REPOSITORY=with_url_password), 1),
            ("another user", dict(github, PLUGIN_USERNAME="publisher"), 1),
            ("no token source", {}, 1),
            ("GitHub's URL alone", {"ACTIONS_ID_TOKEN_REQUEST_URL": endpoint.request_url}, 1),
            ("GitLab without id_tokens", {"GITLAB_CI": "true"}, 1),
            ("an empty GitLab token", {"GITLAB_CI": "true", "PYPI_ID_TOKEN": ""}, 1),
        ]
        for what, settings, status in cases:
            with self.subTest(what):
                index_requests = len(index.request_log())
                run = self.run_wendrake(self.step_environment(index, **settings))

                self.assertEqual(run.returncode, status, run.describe())
                if status:
                    self.assertRegex(run.stdout, support.ERROR_LINE_END)
                self.assertNotIn("/_/oidc", index.request_log()[index_requests:])
                self.assertEqual(endpoint.request_log(), "")


class Masking(TrustedPublishingCase):

    def test_a_tool_that_prints_the_exchange_secrets_shows_them_masked(self):
        twine = os.path.join(self.bin, "twine")
        with open(twine, "w", encoding="ascii") as script:
            script.write('#!/bin/sh\necho "password=$TWINE_PASSWORD request=$ACTIONS_ID_TOKEN_REQUEST_TOKEN"\n'
                         'exit "$TWINE_EXIT"\n')
        os.chmod(twine, 0o755)
        for status in (0, 3):
            with self.subTest(status=status):
                index = self.trusted_index()
                env = self.github_environment(index, self.github_endpoint(),
                                              TWINE_EXIT=str(status))

                run = self.run_wendrake(env)

                self.assertEqual(len(index.minted_tokens()), 1)
                if status == 0:
                    self.assertEqual(run.returncode, 0, run.describe())
                    self.assertRegex(run.stderr, rb"Output: password=\*\*\*\* request=\*\*\*\*\n\Z")
                else:
                    self.assertEqual(run.returncode, 1, run.describe())
                    self.assertEqual(run.stdout, b"password=**** request=****\n: exit status 3\n")
                for secret in self.exchange_secrets(index):
                    self.assert_no_secret(secret, run.stdout, run.stderr)
                index.stop()
                os.remove(index.minted_path)


def children_of(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid), encoding="ascii") as children:
        return [int(child) for child in children.read().split()]


if __name__ == "__main__":
    unittest.main()
