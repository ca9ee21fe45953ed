#!/usr/bin/env python3
"""A loopback HTTPS server for the online-service tests: the update feed and
installers as files, a small stand-in for the cloud preset service, and fault
modes chosen by path. Python 3 standard library only.

    loopback_https_server.py --state DIR --tls CERT KEY [--tls CERT KEY ...] [--plain]

Listens on 127.0.0.1 with ports the system picks: one HTTPS listener per
--tls pair and, with --plain, one plain HTTP listener. Once all listen it
writes DIR/ports.json ({"tls": [...], "plain": port or null}). Every request
is logged as one JSON line in DIR/requests.jsonl, its body kept as
DIR/bodies/<n>; the Authorization header is logged only as the SHA-256 of its
value, so no secret lands in a file.

Paths:
  /files/NAME                      DIR/files/NAME as it is
  /mode/announce/N/...             announces N bytes, sends none, closes
  /mode/early-close/NAME           announces NAME's length, sends half, closes
  /mode/redirect/NAME              302 to /files/NAME
  /mode/stall/NAME                 announces NAME's length, sends 64 KiB, then waits
  /mode/generate/N                 N bytes of a fixed pattern
  /mode/empty/...                  200 with an empty body
  /mode/json/N/...                 200 with a JSON object of exactly N bytes
  /mode/status/CODE/ERROR/...      CODE with {"error": ERROR}, or no body for "-"
  /mode/text/..., /mode/array/...  200 with plain text, or with []
  /v1/...                          the cloud preset service (see Cloud)
  /_control/preset                 POST: stores a preset as the tests give it
"""

import argparse
import base64
import hashlib
import json
import os
import select
import ssl
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN = bytes(range(256)) * 4096  # 1 MiB


class Cloud:
    """The service's state: one profile and the shared presets, in memory."""

    def __init__(self):
        self.lock = threading.Lock()
        self.profile = {"artistName": "", "showArtist": False}
        self.presets = {}  # id -> record, in publication order

    def store(self, record):
        preset = record.get("presetBytes", b"")
        preview = record.get("previewBytes", b"")
        record.setdefault("presetSha256", hashlib.sha256(preset).hexdigest())
        record.setdefault("previewSha256", hashlib.sha256(preview).hexdigest())
        record.setdefault("servedPreset", preset)
        record.setdefault("servedPreview", preview)
        with self.lock:
            self.presets[record["id"]] = record
        return record

    @staticmethod
    def item(record):
        return {key: record.get(key) for key in ("id", "kind", "name", "tags")}

    @staticmethod
    def metadata(record):
        keys = ("id", "kind", "name", "tags", "presetSha256", "previewSha256", "termsVersion", "usageTerms")
        return {key: record.get(key) for key in keys}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        context = self.server.tls_context
        if context is not None:
            self.request = context.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def do_PATCH(self):
        self.handle_request()

    def do_DELETE(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    # -- answers --------------------------------------------------------------

    def send(self, status, body=b"", content_type="application/octet-stream", extra=None, length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if body:
            self.wfile.write(body)
        self.close_connection = True

    def send_json(self, status, value):
        self.send(status, json.dumps(value).encode("utf-8"), "application/json")

    def send_file(self, name):
        path = os.path.join(self.server.state, "files", os.path.basename(name))
        if not os.path.isfile(path):
            self.send_json(404, {"error": "Not found"})
            return
        with open(path, "rb") as f:
            self.send(200, f.read())

    # -- the request ----------------------------------------------------------

    def handle_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.log_request_line(body)

        parsed = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in parsed.path.split("/")[1:]]

        if parts[:1] == ["files"] and len(parts) == 2:
            self.send_file(parts[1])
        elif parts[:1] == ["mode"] and len(parts) >= 2:
            self.fault(parts[1], parts[2:])
        elif parts[:1] == ["v1"]:
            self.cloud(self.command, parts[1:], urllib.parse.parse_qs(parsed.query, keep_blank_values=True), body)
        elif parts == ["_control", "preset"] and self.command == "POST":
            self.control_preset(body)
        else:
            self.send_json(404, {"error": "Not found"})

    def log_request_line(self, body):
        server = self.server
        with server.log_lock:
            server.counter["n"] += 1
            n = server.counter["n"]
            with open(os.path.join(server.state, "bodies", str(n)), "wb") as f:
                f.write(body)
            headers = {}
            authorization = None
            for name, value in self.headers.items():
                if name.lower() == "authorization":
                    authorization = hashlib.sha256(value.encode("utf-8")).hexdigest()
                else:
                    headers[name.lower()] = value
            entry = {
                "n": n,
                "listener": server.listener_name,
                "method": self.command,
                "path": self.path,
                "headers": headers,
                "authorization_sha256": authorization,
                "body_length": len(body),
            }
            with open(os.path.join(server.state, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def fault(self, mode, args):
        if mode == "announce":
            self.send_response(200)
            self.send_header("Content-Length", args[0])
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
        elif mode == "early-close":
            path = os.path.join(self.server.state, "files", os.path.basename(args[0]))
            with open(path, "rb") as f:
                data = f.read()
            self.send(200, data[: len(data) // 2], length=len(data))
        elif mode == "redirect":
            self.send(302, b"", extra={"Location": "/files/" + args[0]})
        elif mode == "stall":
            path = os.path.join(self.server.state, "files", os.path.basename(args[0]))
            size = os.path.getsize(path)
            with open(path, "rb") as f:
                first = f.read(65536)
            self.send(200, first, length=size)
            self.wfile.flush()
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                readable, _, _ = select.select([self.connection], [], [], 0.1)
                if readable:
                    break
        elif mode == "generate":
            self.generate(int(args[0]))
        elif mode == "empty":
            self.send(200, b"")
        elif mode == "json":
            size = int(args[0])
            skeleton = b'{"pad":""}'
            self.send(200, skeleton[:-2] + b"x" * (size - len(skeleton)) + skeleton[-2:], "application/json")
        elif mode == "status":
            code, error = int(args[0]), args[1]
            body = b"" if error == "-" else json.dumps({"error": error}).encode("utf-8")
            self.send(code, body, "application/json")
        elif mode == "text":
            self.send(200, b"plain text", "text/plain")
        elif mode == "array":
            self.send(200, b"[]", "application/json")
        else:
            self.send_json(404, {"error": "Unknown mode"})

    def generate(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        left = size
        view = memoryview(PATTERN)
        while left > 0:
            n = min(left, len(PATTERN))
            self.wfile.write(view[:n])
            left -= n

    # -- the cloud preset service ----------------------------------------------

    def cloud(self, method, parts, query, body):
        cloud = self.server.cloud

        if parts == ["profile"]:
            if method == "PATCH":
                update = json.loads(body or b"{}")
                with cloud.lock:
                    for key in ("artistName", "showArtist"):
                        if key in update:
                            cloud.profile[key] = update[key]
            if method in ("GET", "PATCH"):
                with cloud.lock:
                    self.send_json(200, dict(cloud.profile))
                return

        elif parts == ["presets"] and method == "GET":
            kind = query.get("kind", ["all"])[0]
            with cloud.lock:
                items = [Cloud.item(r) for r in cloud.presets.values() if kind == "all" or r.get("kind") == kind]
            self.send_json(200, {"items": items, "offset": int(query.get("offset", ["0"])[0])})
            return

        elif parts == ["presets"] and method == "POST":
            request = json.loads(body)
            record = {
                "id": str(uuid.uuid4()),
                "kind": request.get("kind"),
                "name": request.get("name"),
                "tags": request.get("tags"),
                "termsVersion": request.get("termsVersion"),
                "usageTerms": "Shared for music production",
                "presetBytes": base64.b64decode(request.get("preset", ""), validate=True),
                "previewBytes": base64.b64decode(request.get("preview", ""), validate=True),
            }
            cloud.store(record)
            self.send_json(200, dict(Cloud.item(record), status="published"))
            return

        elif len(parts) >= 2 and parts[0] == "presets":
            with cloud.lock:
                record = cloud.presets.get(parts[1])
            if record is None:
                self.send_json(404, {"error": "Cloud preset not found"})
                return
            rest = parts[2:]
            if rest == [] and method == "GET":
                self.send_json(200, Cloud.metadata(record))
                return
            if rest == [] and method == "DELETE":
                with cloud.lock:
                    cloud.presets.pop(parts[1], None)
                self.send_json(200, {"removed": True})
                return
            if rest == ["report"] and method == "POST":
                self.send_json(200, {"reported": True})
                return
            if rest == ["preset"] and method == "GET":
                self.send(200, record["servedPreset"])
                return
            if rest == ["preview"] and method == "GET":
                self.send(200, record["servedPreview"], "audio/wav")
                return

        self.send_json(404, {"error": "Not found"})

    def control_preset(self, body):
        given = json.loads(body)
        record = {key: given[key] for key in ("kind", "name", "tags", "termsVersion", "usageTerms") if key in given}
        record["id"] = given.get("id") or str(uuid.uuid4())
        record["presetBytes"] = base64.b64decode(given.get("preset", ""))
        record["previewBytes"] = base64.b64decode(given.get("preview", ""))
        for key in ("presetSha256", "previewSha256"):
            if key in given:
                record[key] = given[key]
        for key, served in (("servePreset", "servedPreset"), ("servePreview", "servedPreview")):
            if key in given:
                record[served] = base64.b64decode(given[key])
        self.server.cloud.store(record)
        self.send_json(200, {"id": record["id"]})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or hangs up is part of the tests.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--tls", nargs=2, action="append", default=[], metavar=("CERT", "KEY"))
    parser.add_argument("--plain", action="store_true")
    options = parser.parse_args()

    os.makedirs(os.path.join(options.state, "bodies"), exist_ok=True)
    os.makedirs(os.path.join(options.state, "files"), exist_ok=True)

    cloud = Cloud()
    log_lock = threading.Lock()
    counter = {"n": 0}  # one request count for all listeners
    listeners = [("tls%d" % i, cert, key) for i, (cert, key) in enumerate(options.tls)]
    if options.plain:
        listeners.append(("plain", None, None))

    servers = []
    for name, cert, key in listeners:
        server = Server(("127.0.0.1", 0), Handler)
        server.state = options.state
        server.cloud = cloud
        server.listener_name = name
        server.log_lock = log_lock
        server.counter = counter
        server.tls_context = None
        if cert is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server.tls_context = context
        servers.append(server)

    ports = {
        "tls": [s.server_address[1] for s in servers if s.tls_context is not None],
        "plain": next((s.server_address[1] for s in servers if s.tls_context is None), None),
    }

    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    staging = os.path.join(options.state, "ports.json.tmp")
    with open(staging, "w", encoding="utf-8") as f:
        json.dump(ports, f)
    os.replace(staging, os.path.join(options.state, "ports.json"))

    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
