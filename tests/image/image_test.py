"""Smoke test of the container image: the image runs as a pipeline runs it.

The image named by WENDRAKE_IMAGE (NAME:VERSION) is started with podman the
way container CI systems start a step: the checked-out project (a copy of
tests/e2e/sample, or of a project of tests/image/projects with the archives
an earlier step built) mounted and used as the working directory, the
settings as PLUGIN_* variables, and the network of the host, where the local
package index of the end-to-end tests listens on 127.0.0.1. The archives of
tests/image/projects are built here, offline, in WENDRAKE_BACKENDS_IMAGE, a
Debian 13 image of this machine's architecture with every build backend they
use. WENDRAKE_IMAGE_ARCH names the image's architecture (Debian's name:
amd64, arm64); containers of another architecture than the machine's run
under qemu-user. tests/image/run.sh sets up podman (scripts/podman-env.sh),
makes both images and runs this once per image and architecture.
"""

import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import support  # noqa: E402  (the end-to-end tests' index and helpers)

IMAGE = os.environ.get("WENDRAKE_IMAGE", "")
ARCH = os.environ.get("WENDRAKE_IMAGE_ARCH", "amd64")
# Containers of the image's architecture, so that podman neither warns
# about another nor looks for one.
PLATFORM = ["--arch", ARCH]
MACHINE = {"amd64": "x86_64", "arm64": "aarch64"}
EMULATED = MACHINE.get(ARCH) != platform.machine()
BACKENDS_IMAGE = os.environ.get("WENDRAKE_BACKENDS_IMAGE", "")
PROJECTS_DIR = os.path.join(HERE, "projects")
RUN_TIMEOUT = 180  # seconds for one containerised publish; it takes about two
# A stopped step must end within this many seconds of `podman stop`; the
# runtime's own work (signalling, unmounting, removing) takes a few tenths.
STOP_LIMIT = 2.0
STOP_GRACE = 10  # what `podman stop -t` grants before it kills
# What the image's setuptools (69.3 and later) names the sample's archives:
# the project name normalised, as PyPI wants it.
SAMPLE_ARCHIVES = ["wendrake_sample-0.1.0-py3-none-any.whl", "wendrake_sample-0.1.0.tar.gz"]
SAMPLE_SDIST = SAMPLE_ARCHIVES[1]
# A wrong password's error line: twine's own lines, never padded to a width.
PADDING = re.compile(rb" {200,}")


class Project:
    """A project of tests/image/projects: the backend that builds it and the
    Metadata-Version that backend writes for it."""

    def __init__(self, backend, metadata_version):
        self.backend = backend
        self.source = os.path.join(PROJECTS_DIR, backend)
        self.name = "wendrake-%s-sample" % backend
        self.module = "wendrake_%s_sample" % backend
        self.metadata_version = metadata_version
        self.greeting = "hello from %s" % self.name


PROJECTS = [
    Project("setuptools", "2.4"),
    Project("hatchling", "2.4"),
    Project("flit", "2.4"),
    Project("poetry", "2.3"),
    Project("pdm", "2.4"),
]


def metadata_version(archive):
    """The Metadata-Version of a wheel (its METADATA) or an sdist (PKG-INFO
    at the top of its one directory)."""
    if archive.endswith(".whl"):
        with zipfile.ZipFile(archive) as wheel:
            name = next(n for n in wheel.namelist() if re.fullmatch(r"[^/]+\.dist-info/METADATA", n))
            metadata = wheel.read(name)
    else:
        with tarfile.open(archive) as sdist:
            name = next(n for n in sdist.getnames() if re.fullmatch(r"[^/]+/PKG-INFO", n))
            metadata = sdist.extractfile(name).read()
    found = re.search(rb"^Metadata-Version: *(\S+)", metadata, re.MULTILINE)
    return found.group(1).decode() if found else None


def podman(*args, timeout=120, check=True):
    result = subprocess.run(["podman", *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timeout, check=False)
    if check and result.returncode != 0:
        raise AssertionError("podman %s failed with status %d:\n%s%s"
                             % (" ".join(args), result.returncode,
                                result.stdout.decode(errors="replace"),
                                result.stderr.decode(errors="replace")))
    return result


class StallingIndex:
    """An upload endpoint on 127.0.0.1 that takes connections and never
    answers, so that twine waits in the middle of its upload."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.url = "http://127.0.0.1:%d/legacy/" % self.listener.getsockname()[1]
        self.connected = threading.Event()
        self.connections = []
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            self.connected.set()

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def process_state(pid):
    """The state letter of a host process (Z for a zombie), or None when
    there is no such process."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def descendants(pid):
    """pid and every process below it, as the host sees them."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry, encoding="ascii", errors="replace") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


class ImageCase(support.EndToEndCase):
    """A fresh copy of the sample project per test, as a checkout."""

    def setUp(self):
        if not IMAGE:
            self.fail("WENDRAKE_IMAGE names no image (tests/image/run.sh sets it)")
        self.workdir = tempfile.mkdtemp(prefix="wendrake-image-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.project = os.path.join(self.workdir, "project")
        shutil.copytree(support.SAMPLE_DIR, self.project)
        self.home = os.path.join(self.workdir, "home")
        os.mkdir(self.home)

    def step_arguments(self, environment, mount="/drone/src", name=None, project=None):
        """`podman run` as a container CI system starts a step: the project
        mounted, the settings as variables, the host's network."""
        arguments = ["run", *PLATFORM, "--rm", "--network", "host",
                     "--volume", "%s:%s" % (project or self.project, mount)]
        if mount != "/drone/src":
            arguments += ["--workdir", mount]
        if name:
            arguments += ["--name", name]
        for key, value in environment.items():
            arguments += ["--env", "%s=%s" % (key, value)]
        return arguments + [IMAGE]

    def run_step(self, environment, **options):
        started = time.monotonic()
        result = podman(*self.step_arguments(environment, **options), timeout=RUN_TIMEOUT, check=False)
        return support.Run(result.returncode, result.stdout, result.stderr,
                           time.monotonic() - started)

    def install_and_import(self, image, index, name, module, archive_kind):
        """pip installs NAME from the index alone into a directory of its own
        in a fresh container of IMAGE, imports MODULE from there and returns
        what its greet() says. archive_kind "wheel" takes the wheel, "sdist"
        builds the sdist with the backend the image has."""
        choice = ["--only-binary", ":all:"] if archive_kind == "wheel" \
            else ["--no-binary", ":all:", "--no-build-isolation"]
        script = ('python3 -m pip install --quiet --no-cache-dir --disable-pip-version-check --no-deps '
                  '--target /tmp/installed --index-url "$1" %s "$2" '
                  '&& cd / && PYTHONPATH=/tmp/installed python3 -c "import $3; print($3.greet())"'
                  % " ".join(choice))
        platform = PLATFORM if image == IMAGE else []
        result = podman("run", *platform, "--rm", "--network", "host", "--env", "PIP_CONFIG_FILE=/dev/null",
                        "--entrypoint", "/bin/sh", image, "-c", script, "install",
                        index.simple_url, "%s==0.1.0" % name, module, timeout=RUN_TIMEOUT, check=False)
        self.assertEqual(result.returncode, 0, "pip install of the %s of %s in %s failed:\n%s%s"
                         % (archive_kind, name, image, result.stdout.decode(errors="replace"),
                            result.stderr.decode(errors="replace")))
        return result.stdout.decode().strip()


class ImageContent(ImageCase):
    def test_the_image_is_of_its_architecture_and_runs_there(self):
        architecture = podman("image", "inspect", "--format", "{{.Os}}/{{.Architecture}}", IMAGE).stdout
        self.assertEqual(architecture, b"linux/%s\n" % ARCH.encode())
        machine = podman("run", *PLATFORM, "--rm", "--network", "none", "--entrypoint", "uname",
                         IMAGE, "-m").stdout
        self.assertEqual(machine, b"%s\n" % MACHINE[ARCH].encode())

    def test_every_python_module_has_a_current_byte_compiled_file(self):
        # What Debian's maintainer scripts compile, however the image was
        # made: a missing or stale .pyc makes each start of twine compile
        # again, in memory.
        check = (
            "import importlib.util, os, struct, sys\n"
            "count, bad = 0, []\n"
            "for top in (os.path.dirname(os.__file__), '/usr/lib/python3/dist-packages', '/usr/share/python3'):\n"
            "    for folder, _, names in os.walk(top):\n"
            "        for name in names:\n"
            "            if not name.endswith('.py'):\n"
            "                continue\n"
            "            count += 1\n"
            "            source = os.path.join(folder, name)\n"
            "            status = os.stat(source)\n"
            "            try:\n"
            "                with open(importlib.util.cache_from_source(source), 'rb') as cached:\n"
            "                    header = cached.read(16)\n"
            "            except OSError:\n"
            "                bad.append('missing ' + source)\n"
            "                continue\n"
            "            expected = importlib.util.MAGIC_NUMBER + struct.pack(\n"
            "                '<III', 0, int(status.st_mtime) & 0xFFFFFFFF, status.st_size & 0xFFFFFFFF)\n"
            "            if header != expected:\n"
            "                bad.append('stale ' + source)\n"
            "print(count)\n"
            "print('\\n'.join(bad))\n")
        output = podman("run", *PLATFORM, "--rm", "--network", "none", "--entrypoint", "python3",
                        IMAGE, "-B", "-c", check).stdout.decode()
        count, _, bad = output.partition("\n")
        self.assertGreater(int(count), 1000)
        self.assertEqual(bad.strip(), "", "modules without a current .pyc")

    def test_the_version_agrees_with_the_tag_and_the_help_screen(self):
        tag = IMAGE.rsplit(":", 1)[1]
        version = podman("run", *PLATFORM, "--rm", "--network", "none", IMAGE, "--version").stdout
        self.assertEqual(version, b"wendrake version %s\n" % tag.encode())
        screen = podman("run", *PLATFORM, "--rm", "--network", "none", IMAGE, "--help").stdout
        self.assertIn(b"VERSION:\n   %s\n" % tag.encode(), screen)

    def test_the_image_holds_no_apt_lists_or_packages_and_a_stripped_program(self):
        leftovers = podman("run", *PLATFORM, "--rm", "--network", "none", "--entrypoint", "/bin/sh", IMAGE, "-c",
                           "find /var/lib/apt/lists /var/cache/apt -type f ! -name lock; "
                           "find / -xdev -name '*.deb'").stdout
        self.assertEqual(leftovers, b"")
        container = podman("create", *PLATFORM, IMAGE).stdout.decode().strip()
        self.addCleanup(podman, "rm", "--force", container, check=False)
        copy = os.path.join(self.workdir, "wendrake")
        podman("cp", "%s:/usr/local/bin/wendrake" % container, copy)
        sections = subprocess.run(["readelf", "-S", "-W", copy], stdout=subprocess.PIPE,
                                  check=True).stdout
        self.assertNotIn(b".symtab", sections)
        self.assertNotIn(b".debug_", sections)

    def test_the_image_runs_wendrake_in_drone_src_with_the_runtime_tools(self):
        settings = podman("image", "inspect", "--format",
                          "{{json .Config.Entrypoint}} {{.Config.WorkingDir}}", IMAGE).stdout
        self.assertEqual(settings, b'["/usr/local/bin/wendrake"] /drone/src\n')
        tools = podman("run", *PLATFORM, "--rm", "--network", "none", "--entrypoint", "/bin/sh", IMAGE, "-c",
                       "command -v python3 && command -v twine "
                       "&& python3 -c 'import setuptools, wheel, venv, build'").stdout
        self.assertEqual(tools, b"/usr/bin/python3\n/usr/bin/twine\n")

    def test_every_module_twine_loads_is_byte_compiled(self):
        # A step starts twine once in a fresh container: without these files
        # it compiles every module anew, several times its start-up time.
        script = ("import os, sys, twine.__main__, twine.cli, twine.commands.upload\n"
                  "loaded = [m for m in list(sys.modules.values()) if getattr(m, '__cached__', None)]\n"
                  "print(len(loaded) > 100, sorted(m.__name__ for m in loaded if not os.path.exists(m.__cached__)))")
        found = podman("run", *PLATFORM, "--rm", "--network", "none", "--entrypoint", "python3", IMAGE,
                       "-B", "-c", script).stdout
        self.assertEqual(found, b"True []\n")

    def test_the_image_holds_no_build_backend_but_setuptools(self):
        for module in ("hatchling", "flit_core", "poetry.core", "pdm.backend"):
            with self.subTest(module=module):
                found = podman("run", *PLATFORM, "--rm", "--network", "none", "--entrypoint", "python3", IMAGE,
                               "-c", "import importlib.util, sys; "
                               "print(importlib.util.find_spec(sys.argv[1].split('.')[0]))", module).stdout
                self.assertEqual(found, b"None\n")


class ImagePublish(ImageCase):
    def test_a_step_builds_uploads_and_the_image_pip_installs_the_sample_back(self):
        index = self.start_index()

        run = self.run_step({"PLUGIN_REPOSITORY": index.upload_url, "PLUGIN_USERNAME": index.user,
                             "PLUGIN_PASSWORD": index.password, "PLUGIN_SKIP_BUILD": "false",
                             "PLUGIN_DISTRIBUTIONS": "sdist,bdist_wheel"})

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(run.stdout, b"", run.describe())
        self.assertEqual(len(support.LOG_ENTRY_START.findall(run.stderr)), 2, run.describe())
        self.assertEqual(self.dist_files(), SAMPLE_ARCHIVES)
        self.assertEqual(index.stored_files(), SAMPLE_ARCHIVES)
        for archive in SAMPLE_ARCHIVES:
            self.assertEqual(support.read_bytes(index.stored(archive)),
                             support.read_bytes(os.path.join(self.project, "dist", archive)))
        self.assert_no_secret(index.password, run.stdout, run.stderr)

        for kind in ("wheel", "sdist"):
            with self.subTest(kind=kind):
                greeting = self.install_and_import(IMAGE, index, support.SAMPLE_NAME, "wendrake_sample", kind)
                self.assertEqual(greeting, support.SAMPLE_GREETING)

    def test_a_wrong_password_fails_the_step_with_status_1_and_an_unpadded_line(self):
        # Mounted and selected the way GitHub Actions does it.
        index = self.start_index()
        wrong = "wrong-" + os.urandom(6).hex()
        in_url = "url-" + os.urandom(6).hex()
        with_password = index.upload_url.replace("http://", "http://%s:%s@" % (index.user, in_url))

        for repository in (index.upload_url, with_password):
            with self.subTest(repository=repository.replace(in_url, "***")):
                run = self.run_step({"PLUGIN_REPOSITORY": repository, "PLUGIN_USERNAME": index.user,
                                     "PLUGIN_PASSWORD": wrong, "PLUGIN_SKIP_BUILD": "false"},
                                    mount="/github/workspace")

                self.assertEqual(run.returncode, 1, run.describe())
                self.assertTrue(run.stdout.endswith(b": exit status 1\n"), run.describe())
                self.assertIn(b"403", run.stdout)
                self.assertEqual(index.stored_files(), [])
                self.assert_no_secret(wrong, run.stdout, run.stderr)
                self.assert_no_secret(in_url, run.stdout, run.stderr)
                padding = PADDING.search(run.stdout)
                self.assertTrue(padding is None, padding and "the error line holds a run of %d spaces at byte %d"
                                % (len(padding.group()), padding.start()))


# Under qemu-user the backends' builds and installs take minutes; their
# archives are the same for every architecture, and the native run covers
# them.
@unittest.skipIf(EMULATED, "the image's architecture runs under emulation here")
class ImageBackends(ImageCase):
    """Archives of every current build backend, built by an earlier step."""

    @classmethod
    def setUpClass(cls):
        """Builds every project once, offline, with python3 -m build in the
        image that has the backends; cls.built maps a backend to its dist/."""
        if not BACKENDS_IMAGE:
            raise AssertionError("WENDRAKE_BACKENDS_IMAGE names no image (tests/image/run.sh sets it)")
        cls.builds = tempfile.mkdtemp(prefix="wendrake-image-builds-")
        cls.built = {}
        for project in PROJECTS:
            checkout = os.path.join(cls.builds, project.backend)
            shutil.copytree(project.source, checkout)
            result = podman("run", "--rm", "--network", "none", "--volume", "%s:/src" % checkout,
                            "--workdir", "/src", BACKENDS_IMAGE, "python3", "-m", "build", "--no-isolation",
                            timeout=RUN_TIMEOUT, check=False)
            if result.returncode != 0:
                shutil.rmtree(cls.builds, ignore_errors=True)
                raise AssertionError("python3 -m build of %s failed:\n%s%s"
                                     % (project.backend, result.stdout.decode(errors="replace"),
                                        result.stderr.decode(errors="replace")))
            cls.built[project.backend] = os.path.join(checkout, "dist")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.builds, ignore_errors=True)

    def test_every_backends_archives_are_published_stored_and_installed_back(self):
        index = self.start_index()
        for project in PROJECTS:
            with self.subTest(backend=project.backend):
                dist = self.built[project.backend]
                archives = sorted(os.listdir(dist))
                self.assertEqual([a.endswith(".whl") for a in archives], [True, False], archives)
                for archive in archives:
                    self.assertEqual(metadata_version(os.path.join(dist, archive)),
                                     project.metadata_version, archive)
                # The checkout as the publishing step finds it after the build step.
                checkout = os.path.join(self.workdir, project.backend)
                shutil.copytree(project.source, checkout)
                shutil.copytree(dist, os.path.join(checkout, "dist"))

                run = self.run_step({"PLUGIN_REPOSITORY": index.upload_url, "PLUGIN_USERNAME": index.user,
                                     "PLUGIN_PASSWORD": index.password}, project=checkout)

                self.assertEqual(run.returncode, 0, run.describe())
                self.assertEqual(run.stdout, b"", run.describe())
                self.assertEqual(len(support.LOG_ENTRY_START.findall(run.stderr)), 1, run.describe())
                self.assertEqual(index.stored_files(project.name), archives)
                for archive in archives:
                    self.assertEqual(support.read_bytes(index.stored(archive, project.name)),
                                     support.read_bytes(os.path.join(dist, archive)), archive)
                self.assert_no_secret(index.password, run.stdout, run.stderr)

                self.assertEqual(self.install_and_import(IMAGE, index, project.name, project.module, "wheel"),
                                 project.greeting)
                # The image has setuptools alone; other sdists build where their backends are.
                builder = IMAGE if project.backend == "setuptools" else BACKENDS_IMAGE
                self.assertEqual(self.install_and_import(builder, index, project.name, project.module, "sdist"),
                                 project.greeting)

    def test_an_earlier_step_builds_a_setuptools_project_with_the_image(self):
        project = PROJECTS[0]
        shutil.rmtree(self.project)
        shutil.copytree(project.source, self.project)

        result = podman("run", *PLATFORM, "--rm", "--network", "none", "--volume", "%s:/drone/src" % self.project,
                        "--entrypoint", "python3", IMAGE, "-m", "build", "--no-isolation",
                        timeout=RUN_TIMEOUT, check=False)

        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode(errors="replace"))
        self.assertEqual(self.dist_files(), sorted(os.listdir(self.built[project.backend])))
        for archive in self.dist_files():
            self.assertEqual(metadata_version(os.path.join(self.project, "dist", archive)), "2.4", archive)


class ImageTrustedPublishing(ImageCase):
    def test_a_gitlab_step_uploads_with_a_token_minted_over_https(self):
        # The image's exchange program with its libcurl and CA handling: the
        # test's CA comes in with the checkout, as a private index's would.
        certificates = support.TestCertificates(self.workdir)
        jwt = support.unsigned_jwt({"project_path": "example/sample", "ref": "main", "aud": "pypi"})
        index = self.start_index(user="__token__", certificates=certificates, audience="pypi", jwt=jwt)
        shutil.copy(certificates.ca, os.path.join(self.project, "index-ca.pem"))

        run = self.run_step({"PLUGIN_REPOSITORY": index.upload_url, "PLUGIN_USERNAME": "__token__",
                             "PLUGIN_SKIP_BUILD": "false", "GITLAB_CI": "true", "PYPI_ID_TOKEN": jwt,
                             "REQUESTS_CA_BUNDLE": "/drone/src/index-ca.pem"})

        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(index.stored_files(), [SAMPLE_SDIST])
        self.assertEqual(len(index.minted_tokens()), 1)
        for secret in [jwt, *index.minted_tokens()]:
            self.assert_no_secret(secret, run.stdout, run.stderr)


class ImageStop(ImageCase):
    def test_podman_stop_ends_a_running_step_at_once_and_leaves_nothing(self):
        stall = StallingIndex()
        self.addCleanup(stall.close)
        name = "wendrake-stop-%d-%s" % (os.getpid(), os.urandom(3).hex())
        self.addCleanup(podman, "rm", "--force", "--time", "0", name, check=False)
        step = subprocess.Popen(
            ["podman", *self.step_arguments({"PLUGIN_REPOSITORY": stall.url, "PLUGIN_USERNAME": "u",
                                             "PLUGIN_PASSWORD": "p", "PLUGIN_SKIP_BUILD": "false"},
                                            name=name)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: step.poll() is None and step.kill())

        # The step is running once twine is waiting on the index.
        if not stall.connected.wait(timeout=RUN_TIMEOUT):
            step.kill()
            self.fail("twine never reached the stalling index\n%s"
                      % support.Run(step.returncode, *step.communicate(), 0).describe())
        state = podman("inspect", "--format", "{{.State.Pid}} {{.State.ConmonPid}}", name).stdout.split()
        leader, conmon = int(state[0]), int(state[1])
        inside = descendants(leader)
        self.assertGreaterEqual(len(inside), 2, "wendrake and twine should be running")

        started = time.monotonic()
        podman("stop", "--time", str(STOP_GRACE), name, timeout=STOP_GRACE + 30)
        stop_seconds = time.monotonic() - started
        stdout, stderr = step.communicate(timeout=30)
        run_seconds = time.monotonic() - started
        sys.stderr.write("\n  podman stop -t %d took %.2f s, the step's podman run ended after %.2f s\n"
                         % (STOP_GRACE, stop_seconds, run_seconds))
        described = support.Run(step.returncode, stdout, stderr, run_seconds).describe()

        self.assertNotEqual(step.returncode, 0, "a stopped step must not report success\n" + described)
        # conmon is a child of the machine's init, which reaps it in its own
        # time: give the last exits a moment to be collected.
        deadline = time.monotonic() + 5
        while True:
            left = [(pid, process_state(pid)) for pid in inside + [conmon]
                    if process_state(pid) is not None]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(left, [], "processes of the step still there (Z: zombie; conmon %d)" % conmon)
        self.assertEqual(podman("ps", "--all", "--quiet", "--filter", "name=^%s$" % name).stdout, b"")
        self.assertLessEqual(stop_seconds, STOP_LIMIT, described)
        self.assertLessEqual(run_seconds, STOP_LIMIT + 1, described)


if __name__ == "__main__":
    unittest.main()
