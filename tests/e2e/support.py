"""Shared pieces of wendrake's end-to-end tests.

Every test gets its own temporary directory holding a copy of the sample
project, a directory put first on PATH (where `python3` is Debian's
/usr/bin/python3, the interpreter that has python3-setuptools and runs
Debian's twine), a HOME of its own and, when it needs one, its own local
package index. wendrake runs with a controlled environment and is always
bounded by a timeout, so a hang fails the test instead of stalling CI.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("WENDRAKE_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BUILD_DIR = os.environ.get("WENDRAKE_BUILD_DIR", "")
WENDRAKE = os.environ.get("WENDRAKE_BINARY", "")
SAMPLE_DIR = os.path.join(HERE, "sample")
INDEX_SERVER = os.path.join(HERE, "index_server.py")
CI_TOKEN_SERVER = os.path.join(HERE, "ci_token_server.py")
TOOLS_DIR = os.path.join(HERE, "tools")
RUNTIME_PACKAGES = os.path.join(SOURCE_DIR, "packaging", "runtime-packages.txt")

SYSTEM_PYTHON = "/usr/bin/python3"
SYSTEM_TWINE = "/usr/bin/twine"

SAMPLE_NAME = "wendrake-sample"
SAMPLE_SDIST = "wendrake-sample-0.1.0.tar.gz"
SAMPLE_WHEEL = "wendrake_sample-0.1.0-py3-none-any.whl"
SAMPLE_GREETING = "hello from wendrake-sample"

# A zone far from UTC, so that a log stamped in UTC instead of local time
# shows up. POSIX spelling: the offset is west of UTC, hence the minus.
TEST_TIME_ZONE = "WDK-05:30"
TEST_TIME_ZONE_OFFSET = 5 * 3600 + 30 * 60

RUN_TIMEOUT = 90  # seconds; a publish of the sample takes about one
LOG_ENTRY_START = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Output: ", re.MULTILINE)
ERROR_LINE_END = re.compile(rb": exit status [1-9][0-9]*\n\Z")


def runtime_packages():
    """The Debian packages the publish step needs, from the packaging list."""
    with open(RUNTIME_PACKAGES, encoding="utf-8") as listing:
        return [line.strip() for line in listing
                if line.strip() and not line.lstrip().startswith("#")]


def installed_package_names():
    """The names installed packages answer to: their own and those they
    provide (on Debian 13, libcurl4t64 provides libcurl4)."""
    listing = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}|${Package}|${Provides}\n"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout
    names = set()
    for line in listing.decode(errors="replace").splitlines():
        status, package, provides = (line.split("|") + ["", ""])[:3]
        if status == "installed":
            names.add(package)
            names.update(re.sub(r"\([^)]*\)", "", entry).strip() for entry in provides.split(","))
    names.discard("")
    return names


def missing_runtime_packages():
    installed = installed_package_names()
    return [package for package in runtime_packages() if package not in installed]


def require_end_to_end_setup(test_case):
    """Fails (not skips) when the machine lacks what these tests drive."""
    if not WENDRAKE or not os.access(WENDRAKE, os.X_OK):
        test_case.fail("WENDRAKE_BINARY does not name the built wendrake (got %r)" % WENDRAKE)
    missing = missing_runtime_packages()
    if missing:
        test_case.fail("runtime packages missing: %s; run scripts/install-packages.sh "
                       "packaging/runtime-packages.txt" % " ".join(missing))


def sha256_of(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def read_bytes(path):
    with open(path, "rb") as data:
        return data.read()


def flattened(output):
    """Output with every run of white space made one space: twine's console
    wraps long lines, which must not decide whether a phrase is found."""
    return b" ".join(output.split())


def start_server(script, workdir, name, arguments, environment):
    """Starts one of the test servers and waits for the port it announces;
    returns the process and the port."""
    port_file = os.path.join(workdir, name + ".port")
    if os.path.exists(port_file):
        os.remove(port_file)  # left by an earlier server of the test
    process = subprocess.Popen(
        [SYSTEM_PYTHON, "-B", script, *arguments, "--port-file", port_file,
         "--watch-pid", str(os.getpid()), "--lifetime", "600"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **environment})
    deadline = time.monotonic() + 15
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            stop_server(process)
            raise RuntimeError("%s did not start: %s"
                               % (name, process.stderr.read().decode(errors="replace")))
        time.sleep(0.02)
    with open(port_file, encoding="ascii") as port:
        return process, int(port.read())


def stop_server(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process.stderr:
        process.stderr.close()


class TestCertificates:
    """A CA made for one test and a certificate it signed for 127.0.0.1."""

    def __init__(self, workdir):
        directory = os.path.join(workdir, "tls")
        os.mkdir(directory)
        self.ca = os.path.join(directory, "ca.pem")
        self.cert = os.path.join(directory, "server.pem")
        self.key = os.path.join(directory, "server-key.pem")
        ca_key = os.path.join(directory, "ca-key.pem")
        request = os.path.join(directory, "server.csr")
        extensions = os.path.join(directory, "server.ext")
        with open(extensions, "w", encoding="ascii") as out:
            out.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for command in (
                ["req", "-x509", *ec, "-keyout", ca_key, "-out", self.ca, "-days", "2",
                 "-subj", "/CN=wendrake test CA"],
                ["req", *ec, "-keyout", self.key, "-out", request, "-subj", "/CN=127.0.0.1"],
                ["x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key,
                 "-CAcreateserial", "-out", self.cert, "-days", "2", "-extfile", extensions]):
            subprocess.run(["openssl", *command], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True,
                           timeout=60)

    def server_arguments(self):
        return ["--tls-cert", self.cert, "--tls-key", self.key]


class Index:
    """A running local package index; stop() is registered as a cleanup.

    With `certificates` it speaks HTTPS; with `audience` it offers trusted
    publishing, minting upload tokens for the CI token `jwt` (see
    index_server.py, also for `mint`)."""

    def __init__(self, workdir, user, password, certificates=None, audience=None,
                 mint="grant", jwt=""):
        self.root = os.path.join(workdir, "index-files")
        self.log_path = os.path.join(workdir, "index.log")
        self.minted_path = os.path.join(workdir, "index.minted")
        self.user = user
        self.password = password
        arguments = ["--root", self.root, "--user", user, "--log", self.log_path]
        if certificates:
            arguments += certificates.server_arguments()
        if audience is not None:
            arguments += ["--audience", audience, "--mint", mint,
                          "--minted-file", self.minted_path]
        self.process, self.port = start_server(
            INDEX_SERVER, workdir, "index", arguments,
            {"INDEX_PASSWORD": password, "INDEX_OIDC_JWT": jwt})
        scheme = "https" if certificates else "http"
        self.origin = "%s://127.0.0.1:%d" % (scheme, self.port)
        self.upload_url = self.origin + "/legacy/"
        self.simple_url = self.origin + "/simple/"

    def minted_tokens(self):
        if not os.path.exists(self.minted_path):
            return []
        with open(self.minted_path, encoding="ascii") as minted:
            return minted.read().split()

    def stop(self):
        stop_server(self.process)

    def stored(self, filename, project=SAMPLE_NAME):
        return os.path.join(self.root, project, filename)

    def stored_files(self, project=SAMPLE_NAME):
        directory = os.path.join(self.root, project)
        if not os.path.isdir(directory):
            return []
        return sorted(f for f in os.listdir(directory) if not f.startswith("."))

    def request_log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()


class CiTokenEndpoint:
    """A stand-in for GitHub Actions' token endpoint (ci_token_server.py)
    that answers `jwt` for `audience` to the bearer `request_token`."""

    def __init__(self, workdir, certificates, audience, request_token, jwt):
        self.log_path = os.path.join(workdir, "ci-token.log")
        self.process, port = start_server(
            CI_TOKEN_SERVER, workdir, "ci-token",
            ["--audience", audience, "--log", self.log_path, *certificates.server_arguments()],
            {"CI_REQUEST_TOKEN": request_token, "CI_JWT": jwt})
        self.request_url = "https://127.0.0.1:%d/idtoken?api-version=2.0" % port

    def stop(self):
        stop_server(self.process)

    def request_log(self):
        if not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()


def unsigned_jwt(claims):
    """A JWT with the given claims and a signature that no one checks."""
    def encoded(data):
        return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")
    return ".".join([encoded(json.dumps({"alg": "RS256", "typ": "JWT"}).encode()),
                     encoded(json.dumps(claims).encode()), encoded(os.urandom(64))])


class Run:
    """What one wendrake process did."""

    def __init__(self, returncode, stdout, stderr, seconds):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds

    def describe(self):
        return ("exit status %s after %.1f s\n--- stdout ---\n%s\n--- stderr ---\n%s"
                % (self.returncode, self.seconds, self.stdout.decode(errors="replace"),
                   self.stderr.decode(errors="replace")))


class EndToEndCase(unittest.TestCase):
    """Base of the end-to-end tests: a workspace of its own per test."""

    def setUp(self):
        require_end_to_end_setup(self)
        self.workdir = tempfile.mkdtemp(prefix="wendrake-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.project = os.path.join(self.workdir, "project")
        shutil.copytree(SAMPLE_DIR, self.project)
        self.home = os.path.join(self.workdir, "home")
        os.mkdir(self.home)
        self.bin = os.path.join(self.workdir, "bin")
        os.mkdir(self.bin)
        # `python3` must mean Debian's interpreter, whatever else is installed.
        os.symlink(SYSTEM_PYTHON, os.path.join(self.bin, "python3"))

    def start_index(self, user="publisher", password=None, **options):
        if password is None:
            password = "pw-" + os.urandom(8).hex()
        index = Index(self.workdir, user, password, **options)
        self.addCleanup(index.stop)
        return index

    def base_environment(self, path_first=()):
        """A small, fixed environment, as a CI step would start with."""
        return {
            "PATH": ":".join(list(path_first) + [self.bin, "/usr/bin", "/bin"]),
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "TZ": TEST_TIME_ZONE,
            "PYTHONDONTWRITEBYTECODE": "1",
        }

    def run_wendrake(self, env, args=(), timeout=RUN_TIMEOUT, cwd=None):
        """Runs wendrake in the project; a run past the timeout fails the test.

        The run gets a session of its own, so that on a timeout the tools it
        started are killed with it.
        """
        started = time.monotonic()
        process = subprocess.Popen([WENDRAKE, *args], cwd=cwd or self.project, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
            self.fail("wendrake did not finish within %d s\n%s"
                      % (timeout, Run(None, stdout, stderr, timeout).describe()))
        return Run(process.returncode, stdout, stderr, time.monotonic() - started)

    def dist_files(self):
        dist = os.path.join(self.project, "dist")
        return sorted(os.listdir(dist)) if os.path.isdir(dist) else []

    def assert_failed_with_tool_error(self, run):
        """Exit 1 and one error line that ends in the tool's exit status."""
        self.assertEqual(run.returncode, 1, run.describe())
        self.assertRegex(run.stdout, ERROR_LINE_END, run.describe())

    def assert_no_secret(self, secret, *outputs):
        for output in outputs:
            self.assertNotIn(secret.encode(), output)

    def install_from_index(self, index, project=SAMPLE_NAME):
        """Creates a fresh virtual environment and pip-installs the project
        from the local index alone; returns the venv's interpreter."""
        venv = os.path.join(self.workdir, "venv")
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8",
               "PIP_CONFIG_FILE": os.devnull, "PYTHONDONTWRITEBYTECODE": "1"}
        subprocess.run([SYSTEM_PYTHON, "-m", "venv", venv], env=env, check=True,
                       stdin=subprocess.DEVNULL, timeout=120)
        python = os.path.join(venv, "bin", "python")
        # No cache and no build isolation: everything comes from this index,
        # and nothing is fetched from anywhere else.
        install = subprocess.run(
            [python, "-m", "pip", "install", "--no-cache-dir", "--disable-pip-version-check",
             "--no-build-isolation", "--no-deps", "--index-url", index.simple_url, project],
            env=env, cwd=self.workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, timeout=180, check=False)
        self.assertEqual(install.returncode, 0, install.stdout.decode(errors="replace"))
        return python, env


def reserved_silent_port():
    """A loopback port that refuses connections: the socket is bound, so no
    one else gets the port, but it never listens. Close it when done."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    return sock
