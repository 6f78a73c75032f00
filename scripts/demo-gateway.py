#!/usr/bin/env python3
"""The Windows leg's front door to the demo server.

The Windows client of the test build is compiled for one fixed address; the
demo server behind it listens wherever it was started. This gateway listens
on the fixed address and passes every request on to the demo server, except
"/updates/..." which it serves from a folder (the self-update's manifest and
installers). Stopping the gateway is how the tests take the platform away
from the client (connections refused) while the demo server keeps its state;
starting it again brings the platform back. With --cert/--key it speaks TLS.

usage: demo-gateway.py --listen PORT (0: any free one, printed) --upstream PORT [--updates DIR]
                       [--cert PEM --key PEM]
"""
import argparse
import http.client
import http.server
import os
import signal
import ssl
import sys

HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
              "trailers", "transfer-encoding", "upgrade", "host", "content-length"}


def make_handler(upstream_port, updates_dir):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            sys.stderr.write("gateway: " + (fmt % args) + "\n")

        def reply(self, status, body, content_type="application/octet-stream", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def serve_update_file(self):
            name = self.path.split("?", 1)[0][len("/updates/"):]
            # Plain names only: nothing outside the folder is served.
            if not updates_dir or not name or "/" in name or "\\" in name or name.startswith("."):
                return self.reply(404, b"not found", "text/plain")
            path = os.path.join(updates_dir, name)
            if not os.path.isfile(path):
                return self.reply(404, b"not found", "text/plain")
            with open(path, "rb") as f:
                body = f.read()
            kind = "application/json" if name.endswith(".json") else "application/octet-stream"
            self.reply(200, body, kind)

        def forward(self):
            if self.path.startswith("/updates/"):
                return self.serve_update_file()
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
            conn = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=120)
            try:
                conn.request(self.command, self.path, body=body, headers=headers)
                answer = conn.getresponse()
                data = answer.read()
            except OSError as e:
                return self.reply(502, str(e).encode(), "text/plain")
            finally:
                conn.close()
            passed = [(k, v) for k, v in answer.getheaders() if k.lower() not in HOP_BY_HOP
                      and k.lower() != "content-type"]
            self.reply(answer.status, data, answer.getheader("Content-Type") or "application/octet-stream",
                       passed)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = forward

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--updates")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.listen),
                                             make_handler(args.upstream, args.updates))
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("gateway: listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
