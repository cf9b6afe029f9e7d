"""The local package index that the end-to-end tests publish to behaves
like the real one where wendrake's tests depend on it."""

import base64
import hashlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import support

USER = "publisher"
PASSWORD = "pw-index-test"
# Bytes that would trip a careless multipart parser: line ends of every
# kind, something that looks like a boundary, and every byte value.
AWKWARD_CONTENT = (b"\r\n--not-the-boundary\r\n\n\r" + bytes(range(256)) * 4 + b"\r\n")


def multipart(fields, boundary="xYzBoundary0123"):
    """Encodes (name, filename or None, bytes) triples as twine would."""
    body = b""
    for name, filename, value in fields:
        disposition = 'form-data; name="%s"' % name
        if filename is not None:
            disposition += '; filename="%s"' % filename
        body += b"--" + boundary.encode() + b"\r\n"
        body += b"Content-Disposition: " + disposition.encode() + b"\r\n"
        if filename is not None:
            body += b"Content-Type: application/octet-stream\r\n"
        body += b"\r\n" + value + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    return "multipart/form-data; boundary=" + boundary, body


def upload_fields(filename, content, digest=None, name="Wendrake_Sample", action="file_upload"):
    return [
        (":action", None, action.encode()),
        ("protocol_version", None, b"1"),
        ("name", None, name.encode()),
        ("version", None, b"0.1.0"),
        ("filetype", None, b"sdist"),
        ("sha256_digest", None, (digest or hashlib.sha256(content).hexdigest()).encode()),
        ("content", filename, content),
    ]


class IndexServerTest(unittest.TestCase):

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="wendrake-index-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.index = support.Index(self.workdir, USER, PASSWORD)
        self.addCleanup(self.index.stop)
        self.base = "http://127.0.0.1:%d" % self.index.port

    def request(self, path, body=None, content_type=None, credentials=(USER, PASSWORD)):
        """Returns (status, reason, body); HTTP errors are answers, not raised."""
        request = urllib.request.Request(self.base + path, data=body)
        if content_type:
            request.add_header("Content-Type", content_type)
        if credentials:
            token = base64.b64encode(("%s:%s" % credentials).encode()).decode()
            request.add_header("Authorization", "Basic " + token)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(request, timeout=10) as response:
                return response.status, response.reason, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.reason, error.read()

    def upload(self, fields, **kwargs):
        content_type, body = multipart(fields)
        return self.request("/legacy/", body, content_type, **kwargs)

    def test_an_upload_is_stored_exactly_and_listed_with_its_digest(self):
        status, _, _ = self.upload(upload_fields("wendrake-sample-0.1.0.tar.gz", AWKWARD_CONTENT))

        self.assertEqual(status, 200)
        self.assertEqual(support.read_bytes(self.index.stored("wendrake-sample-0.1.0.tar.gz")),
                         AWKWARD_CONTENT)
        status, _, projects = self.request("/simple/")
        self.assertEqual(status, 200)
        self.assertIn(b'href="wendrake-sample/"', projects)
        status, _, page = self.request("/simple/wendrake-sample/")
        self.assertEqual(status, 200)
        links = re.findall(rb'href="([^"]+)"', page)
        self.assertEqual(len(links), 1, page)
        href, _, fragment = links[0].decode().partition("#")
        self.assertEqual(fragment, "sha256=" + hashlib.sha256(AWKWARD_CONTENT).hexdigest())
        file_url = urllib.parse.urljoin(self.base + "/simple/wendrake-sample/", href)
        status, _, fetched = self.request(urllib.parse.urlsplit(file_url).path, credentials=None)
        self.assertEqual(status, 200)
        self.assertEqual(fetched, AWKWARD_CONTENT)

    def test_uploads_without_the_right_credentials_are_refused_with_403(self):
        cases = [("no credentials", None), ("wrong password", (USER, "nope")),
                 ("wrong user", ("someone", PASSWORD)), ("empty password", (USER, ""))]
        for label, credentials in cases:
            with self.subTest(label):
                status, reason, _ = self.upload(upload_fields("a-1.tar.gz", b"a"),
                                                credentials=credentials)
                self.assertEqual(status, 403)
                self.assertEqual(reason, "Invalid or non-existent authentication information.")
        self.assertEqual(self.index.stored_files("wendrake-sample"), [])

    def test_a_second_upload_of_the_same_file_name_is_refused_and_keeps_the_first(self):
        self.assertEqual(self.upload(upload_fields("s-1.tar.gz", b"first"))[0], 200)

        status, reason, _ = self.upload(upload_fields("s-1.tar.gz", b"second"))

        self.assertEqual((status, reason), (400, "File already exists."))
        self.assertEqual(support.read_bytes(self.index.stored("s-1.tar.gz")), b"first")

    def test_malformed_uploads_are_refused_with_400_and_store_nothing(self):
        cases = [
            ("digest of other bytes", upload_fields("d-1.tar.gz", b"abc",
                                                    digest=hashlib.sha256(b"abd").hexdigest())),
            ("no digest", [f for f in upload_fields("d-1.tar.gz", b"abc")
                           if f[0] != "sha256_digest"]),
            ("other action", upload_fields("d-1.tar.gz", b"abc", action="submit")),
            ("no content", [f for f in upload_fields("d-1.tar.gz", b"abc") if f[0] != "content"]),
            ("path in the file name", upload_fields("../d-1.tar.gz", b"abc")),
        ]
        for label, fields in cases:
            with self.subTest(label):
                self.assertEqual(self.upload(fields)[0], 400)
        self.assertEqual(sorted(os.listdir(self.index.root)), [])

    def test_a_project_name_that_is_not_normalized_redirects_to_the_normalized_page(self):
        self.assertEqual(self.upload(upload_fields("w-1.tar.gz", b"w"))[0], 200)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(self.base + "/simple/Wendrake_Sample/", timeout=10) as response:
            self.assertEqual(urllib.parse.urlsplit(response.url).path, "/simple/wendrake-sample/")
            self.assertIn(b"w-1.tar.gz", response.read())
        self.assertEqual(self.request("/simple/unknown/")[0], 404)

    def test_sigterm_stops_the_server_at_once_and_cleanly(self):
        started = time.monotonic()
        self.index.process.send_signal(signal.SIGTERM)
        status = self.index.process.wait(timeout=10)
        self.assertEqual(status, 0)
        self.assertLess(time.monotonic() - started, 5)

    def test_the_server_stops_by_itself_when_its_parent_goes_away(self):
        # A parent that starts the server, prints its pid and exits at once.
        launcher = (
            "import os, subprocess, sys\n"
            "p = subprocess.Popen([sys.executable, '-B', %r, '--root', %r, '--user', 'u',"
            " '--port-file', %r, '--watch-pid', str(os.getpid())], stdout=subprocess.DEVNULL,"
            " stderr=subprocess.DEVNULL, env={'INDEX_PASSWORD': 'p'})\n"
            "print(p.pid)\n"
            % (support.INDEX_SERVER, os.path.join(self.workdir, "orphan"),
               os.path.join(self.workdir, "orphan.port")))
        pid = int(subprocess.run([support.SYSTEM_PYTHON, "-c", launcher], stdout=subprocess.PIPE,
                                 check=True, timeout=30).stdout)
        deadline = time.monotonic() + 15
        while process_is_running(pid):
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                self.fail("the orphaned index server kept running")
            time.sleep(0.05)


def process_is_running(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] not in (b"Z", b"X")
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
