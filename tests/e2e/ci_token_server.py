#!/usr/bin/python3
"""Stands in for GitHub Actions' token endpoint in wendrake's end-to-end tests.

    CI_REQUEST_TOKEN=TOKEN CI_JWT=JWT ci_token_server.py --audience AUD --port-file FILE

GET /idtoken?api-version=2.0&audience=AUD with "Authorization: bearer TOKEN"
answers {"count": 1, "value": JWT}, as the endpoint that
ACTIONS_ID_TOKEN_REQUEST_URL names does; a wrong or missing bearer token is
refused with 401 and an audience other than AUD with 400. The secrets come
from the environment; the options for the lifetime, the log and TLS are the
package index's (index_server.py).
"""

import argparse
import hmac
import http.server
import json
import os
import sys
import urllib.parse

import index_server


class TokenHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        scheme, _, token = self.headers.get("Authorization", "").partition(" ")
        if scheme.lower() != "bearer" or not hmac.compare_digest(
                token.encode(), self.server.request_token.encode()):
            self.answer(401, {"message": "bad bearer token"})
            return
        if url.path != "/idtoken" or query.get("api-version") != ["2.0"]:
            self.answer(404, {"message": "not found"})
            return
        if query.get("audience") != [self.server.audience]:
            self.answer(400, {"message": "unexpected audience %r" % query.get("audience")})
            return
        self.answer(200, {"count": 1, "value": self.server.jwt})

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        self.server.log.write("%s\n" % (format % args))
        self.server.log.flush()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--audience", required=True)
    index_server.add_lifetime_arguments(parser)
    args = parser.parse_args(argv)
    log = index_server.open_log(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TokenHandler)
    server.daemon_threads = True
    server.audience = args.audience
    server.request_token = os.environ["CI_REQUEST_TOKEN"]
    server.jwt = os.environ["CI_JWT"]
    server.log = log
    return index_server.serve_until_stopped(server, args, log)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
