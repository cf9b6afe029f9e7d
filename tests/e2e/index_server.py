#!/usr/bin/python3
"""A small local Python package index for wendrake's end-to-end tests.

It speaks the legacy upload protocol the way twine uses it (a multipart
POST with ":action" file_upload, HTTP basic authentication) and serves a
simple index (PEP 503) with the uploaded files, so that pip can fetch back
what was published. Standard library only; it listens on 127.0.0.1 alone.

    INDEX_PASSWORD=PASSWORD index_server.py --root DIR --user USER --port-file FILE

With --tls-cert and --tls-key it speaks HTTPS. With --audience it offers
trusted publishing: GET /_/oidc/audience names the audience, and POST
/_/oidc/mint-token trades the CI token given in INDEX_OIDC_JWT for an upload
token (written to --minted-file), which the upload then accepts for the user
"__token__". --mint makes the mint refuse (422 with error codes), answer
something that is not JSON, or never answer.

The password comes from the environment, so that it shows on no command
line: the tests check that no process's command line holds it. The port it bound is written to FILE once it accepts connections. It stops
on SIGTERM or SIGINT, when the process that started it goes away, and after
--lifetime seconds at the latest, so it never outlives the test that
started it.
"""

import argparse
import base64
import email.parser
import email.policy
import hashlib
import hmac
import html
import http.server
import json
import os
import re
import secrets
import signal
import ssl
import sys
import threading
import urllib.parse

UPLOAD_PATHS = ("/legacy/", "/legacy", "/")
SIMPLE_PREFIX = "/simple/"
# Read first thing, so that a parent which ends during start-up still shows.
STARTING_PARENT = os.getppid()
FILES_PREFIX = "/files/"
AUDIENCE_PATH = "/_/oidc/audience"
MINT_PATH = "/_/oidc/mint-token"
TOKEN_USER = "__token__"
MINT_MODES = ("grant", "refuse", "malformed", "silent")
REFUSAL_ERRORS = [
    {"code": "invalid-publisher",
     "description": "valid token, but no corresponding publisher (Publisher with matching "
                    "claims was not found)"},
    {"code": "invalid-reuse-token", "description": "invalid token: already used"},
]


def normalize_name(name):
    """The project name as the simple index spells it (PEP 503)."""
    return re.sub(r"[-_.]+", "-", name).lower()


def parse_multipart(content_type, body):
    """Splits a multipart/form-data body into {field: [(filename, bytes)]}.

    The email package parses the body as a MIME message; each part's
    payload comes back as the exact bytes that were sent.
    """
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        raise ValueError("the body is not multipart/form-data")
    fields = {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        if name is None:
            continue
        payload = part.get_payload(decode=True)
        if payload is None:
            payload = b""
        fields.setdefault(name, []).append((part.get_filename(), payload))
    return fields


class PackageStore:
    """Uploaded files on disk: ROOT/<normalized name>/<file name>."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.lock = threading.Lock()
        os.makedirs(self.root, exist_ok=True)

    def projects(self):
        return sorted(entry for entry in os.listdir(self.root)
                      if os.path.isdir(os.path.join(self.root, entry)))

    def files(self, project):
        directory = os.path.join(self.root, project)
        if not os.path.isdir(directory):
            return None
        return sorted(entry for entry in os.listdir(directory)
                      if not entry.startswith("."))

    def path(self, project, filename):
        return os.path.join(self.root, project, filename)

    def add(self, project, filename, content):
        """Stores a new file; False when a file of that name exists already."""
        directory = os.path.join(self.root, project)
        with self.lock:
            os.makedirs(directory, exist_ok=True)
            final = os.path.join(directory, filename)
            if os.path.exists(final):
                return False
            # Written aside and renamed, so a reader never sees half a file.
            partial = os.path.join(directory, "." + filename + ".partial")
            with open(partial, "wb") as out:
                out.write(content)
            os.rename(partial, final)
            return True


def is_plain_file_name(filename):
    return (bool(filename) and "/" not in filename and "\\" not in filename
            and not filename.startswith(".") and "\0" not in filename)


class IndexHandler(http.server.BaseHTTPRequestHandler):
    server_version = "wendrake-test-index/1"
    protocol_version = "HTTP/1.1"

    # -- helpers -----------------------------------------------------------

    def reply(self, status, reason, body=b"", content_type="text/plain; charset=utf-8",
              headers=()):
        """Sends a whole response. twine shows the reason phrase, so it
        carries the message, as the public index does."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def refuse(self, status, reason):
        self.reply(status, reason, reason + "\n")

    def authorized(self):
        header = self.headers.get("Authorization", "")
        scheme, _, encoded = header.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            decoded = base64.b64decode(encoded.strip(), validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return False
        user, colon, password = decoded.partition(":")
        if user == TOKEN_USER and password in self.server.minted:
            return True
        expected_user, expected_password = self.server.credentials
        # Both compared in full, whatever the first one gave.
        user_ok = hmac.compare_digest(user.encode(), expected_user.encode())
        password_ok = hmac.compare_digest(password.encode(), expected_password.encode())
        return bool(colon) and user_ok and password_ok

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        self.server.log.write("%s %s\n" % (self.address_string(), format % args))
        self.server.log.flush()

    # -- upload ------------------------------------------------------------

    # -- trusted publishing ----------------------------------------------

    def reply_json(self, status, reason, document):
        self.reply(status, reason, json.dumps(document), "application/json")

    def mint(self, body):
        server = self.server
        server.log.write("mint-token requested\n")
        server.log.flush()
        if server.mint_mode == "silent":
            server.stopping.wait()
            return
        if server.mint_mode == "malformed":
            self.reply(200, "OK", "<html>upgrade in progress</html>", "text/html")
            return
        try:
            token = json.loads(body)["token"]
        except (ValueError, KeyError, TypeError):
            self.reply_json(422, "Unprocessable Entity", {
                "message": "Token request failed",
                "errors": [{"code": "invalid-payload", "description": "malformed payload"}]})
            return
        if server.mint_mode == "refuse" or token != server.expected_jwt:
            errors = (REFUSAL_ERRORS if server.mint_mode == "refuse" else
                      [{"code": "invalid-token", "description": "malformed or invalid token"}])
            self.reply_json(422, "Unprocessable Entity",
                            {"message": "Token request failed", "errors": errors})
            return
        minted = "pypi-" + secrets.token_hex(24)
        server.minted.add(minted)
        if server.minted_file:
            with open(server.minted_file, "a", encoding="ascii") as out:
                out.write(minted + "\n")
        self.reply_json(200, "OK", {"success": True, "token": minted, "expires": 4102444800})

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == MINT_PATH and self.server.audience is not None:
            length = self.headers.get("Content-Length")
            self.mint(self.rfile.read(int(length)) if length and length.isdigit() else b"")
            return
        if path not in UPLOAD_PATHS:
            self.refuse(404, "Not Found")
            return
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            self.refuse(411, "Length Required")
            return
        body = self.rfile.read(int(length))
        # The body is read first, so that a refusal leaves the connection usable.
        if not self.authorized():
            self.refuse(403, "Invalid or non-existent authentication information.")
            return
        content_type = self.headers.get("Content-Type", "")
        if not content_type.lower().startswith("multipart/form-data"):
            self.refuse(400, "Expected a multipart/form-data body.")
            return
        try:
            fields = parse_multipart(content_type, body)
        except ValueError as error:
            self.refuse(400, "Malformed body: %s." % error)
            return

        def text(name):
            values = fields.get(name)
            return values[0][1].decode("utf-8", "replace").strip() if values else ""

        if text(":action") != "file_upload":
            self.refuse(400, "Unsupported action.")
            return
        name, version = text("name"), text("version")
        if not name or not version:
            self.refuse(400, "Missing name or version.")
            return
        contents = fields.get("content")
        if not contents or not contents[0][0]:
            self.refuse(400, "Missing file content.")
            return
        filename, content = contents[0][0], contents[0][1]
        if not is_plain_file_name(filename):
            self.refuse(400, "Invalid file name.")
            return
        digest = text("sha256_digest").lower()
        if not digest:
            self.refuse(400, "Missing sha256_digest.")
            return
        if digest != hashlib.sha256(content).hexdigest():
            self.refuse(400, "The sha256_digest does not match the file content.")
            return
        if not self.server.store.add(normalize_name(name), filename, content):
            self.refuse(400, "File already exists.")
            return
        self.reply(200, "OK", "stored %s\n" % filename)

    # -- simple index and files ------------------------------------------

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        store = self.server.store
        if path == AUDIENCE_PATH and self.server.audience is not None:
            self.reply_json(200, "OK", {"audience": self.server.audience})
            return
        if path == SIMPLE_PREFIX:
            links = "".join('<a href="%s/">%s</a>\n' % (html.escape(p), html.escape(p))
                            for p in store.projects())
            self.reply(200, "OK", self.page("Simple index", links),
                       "text/html; charset=utf-8")
            return
        if path.startswith(SIMPLE_PREFIX):
            project = path[len(SIMPLE_PREFIX):].rstrip("/")
            if "/" in project or not project:
                self.refuse(404, "Not Found")
                return
            if normalize_name(project) != project or not path.endswith("/"):
                target = SIMPLE_PREFIX + normalize_name(project) + "/"
                self.reply(301, "Moved Permanently", "", headers=[("Location", target)])
                return
            files = store.files(project)
            if files is None:
                self.refuse(404, "Not Found")
                return
            links = []
            for filename in files:
                with open(store.path(project, filename), "rb") as stored:
                    digest = hashlib.sha256(stored.read()).hexdigest()
                href = "../../files/%s/%s#sha256=%s" % (
                    urllib.parse.quote(project), urllib.parse.quote(filename), digest)
                links.append('<a href="%s">%s</a>\n' % (html.escape(href), html.escape(filename)))
            self.reply(200, "OK", self.page("Links for " + project, "".join(links)),
                       "text/html; charset=utf-8")
            return
        if path.startswith(FILES_PREFIX):
            project, _, filename = path[len(FILES_PREFIX):].partition("/")
            files = store.files(project) if project and "/" not in project else None
            if files is None or filename not in files:
                self.refuse(404, "Not Found")
                return
            with open(store.path(project, filename), "rb") as stored:
                content = stored.read()
            self.reply(200, "OK", content, "application/octet-stream")
            return
        self.refuse(404, "Not Found")

    do_HEAD = do_GET

    @staticmethod
    def page(title, body):
        return ("<!DOCTYPE html>\n<html><head><meta name=\"pypi:repository-version\" "
                "content=\"1.0\"><title>%s</title></head><body>\n%s</body></html>\n"
                % (html.escape(title), body))


class IndexServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, store, credentials, log, audience=None, mint_mode="grant",
                 expected_jwt=None, minted_file=None):
        self.store = store
        self.credentials = credentials
        self.log = log
        self.audience = audience
        self.mint_mode = mint_mode
        self.expected_jwt = expected_jwt
        self.minted_file = minted_file
        self.minted = set()
        # Set on the way out: a mint that never answers stops waiting.
        self.stopping = threading.Event()
        super().__init__(("127.0.0.1", 0), IndexHandler)


def serve_tls(server, cert, key):
    """Makes `server` speak HTTPS with the given certificate and key."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)


def exists(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def add_lifetime_arguments(parser):
    parser.add_argument("--port-file", required=True, help="the bound port is written here")
    parser.add_argument("--log", help="request log (default: standard error)")
    parser.add_argument("--watch-pid", type=int, default=STARTING_PARENT,
                        help="stop when this process is gone (default: the parent)")
    parser.add_argument("--lifetime", type=float, default=600.0,
                        help="seconds after which the server stops by itself")
    parser.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM)")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")


def open_log(args):
    return open(args.log, "a", encoding="utf-8") if args.log else sys.stderr


def serve_until_stopped(server, args, log):
    """Announces the port, serves until a signal, the watched process's end
    or the lifetime's, and shuts down."""
    if args.tls_cert:
        serve_tls(server, args.tls_cert, args.tls_key)
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())

    # Announced only once the socket listens, and atomically, so a reader
    # never sees a half-written port.
    partial = args.port_file + ".partial"
    with open(partial, "w", encoding="ascii") as out:
        out.write("%d\n" % server.server_address[1])
    os.rename(partial, args.port_file)

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                               daemon=True)
    serving.start()
    deadline_left = args.lifetime
    # The main thread only waits, so that signals are handled at once.
    while not stop.wait(0.2):
        deadline_left -= 0.2
        if deadline_left <= 0 or os.getppid() != STARTING_PARENT or not exists(args.watch_pid):
            break
    stopping = getattr(server, "stopping", None)
    if stopping is not None:
        stopping.set()
    server.shutdown()
    server.server_close()
    serving.join(timeout=5)
    if log is not sys.stderr:
        log.close()
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="directory that holds the uploaded files")
    parser.add_argument("--user", required=True)
    add_lifetime_arguments(parser)
    parser.add_argument("--audience", help="offer trusted publishing for this audience")
    parser.add_argument("--mint", choices=MINT_MODES, default="grant",
                        help="how the mint answers (default: it grants a token)")
    parser.add_argument("--minted-file", help="every minted token is appended here")
    args = parser.parse_args(argv)
    password = os.environ.get("INDEX_PASSWORD")
    if password is None:
        parser.error("INDEX_PASSWORD must hold the password")

    log = open_log(args)
    server = IndexServer(PackageStore(args.root), (args.user, password), log,
                         audience=args.audience, mint_mode=args.mint,
                         expected_jwt=os.environ.get("INDEX_OIDC_JWT"),
                         minted_file=args.minted_file)
    return serve_until_stopped(server, args, log)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
