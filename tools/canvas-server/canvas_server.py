#!/usr/bin/env python3
"""A loopback canvas server: serves one character folder as the maker's API
would, for tests and demos.

The folder holds delivery.json, whose media references are file names
relative to the folder (absolute http(s) references are left alone), and the
media files.  Optional delivery-next.json is served once the release changes.

  GET  /v1/canvases/{id}/delivery   Bearer check, then the envelope
       {"data": {"delivery", "release_id", "number"}} with media references
       rewritten to this server's /media/ URLs
  GET  /media/{path}                the file, with Content-Length
  POST /batch/                      appends the body as one line to --batch-file,
                                    then answers --batch-status (200 by default)

The fault switches bend the answers; see --help.  Every request is logged,
one line each, to --log.  The server listens on 127.0.0.1 only, writes its
port to --port-file and stops by itself after --lifetime seconds.
"""

import argparse
import http.client
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

MEDIA_KEYS = {"av1", "hevc", "webm", "stacked", "url", "transparentThumbnailUrl"}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--dir", required=True, help="character folder")
    p.add_argument("--key", default="test-key", help="expected Bearer key")
    p.add_argument("--canvas", default="c1", help="canvas id")
    p.add_argument("--release-id", default="r1")
    p.add_argument("--number", default="1", help="release number as JSON text")
    p.add_argument("--port-file", required=True)
    p.add_argument("--port", type=int, default=0, help="port to listen on (0: any free one)")
    p.add_argument("--log", help="request log file")
    p.add_argument("--batch-file", help="analytics batches, one per line")
    p.add_argument("--batch-status", type=int, default=200,
                   help="status of the /batch/ answers (301 carries a Location)")
    p.add_argument("--batch-fail-first", type=int, default=-1,
                   help="only the first N /batch/ answers use --batch-status, later ones 200")
    p.add_argument("--batch-delay", type=float, default=0.0,
                   help="seconds before a /batch/ answer (the body is kept first)")
    p.add_argument("--lifetime", type=float, default=120.0, help="seconds until it stops")
    p.add_argument("--cert", help="PEM certificate: serve https")
    p.add_argument("--cert-key", help="PEM private key of --cert")
    # Faults of the delivery endpoint.
    p.add_argument("--status", type=int, default=200, help="delivery status")
    p.add_argument("--message", help="error message of a non-200 delivery answer")
    p.add_argument("--delivery-body", help="file served as the raw delivery body")
    p.add_argument("--delivery-delay", type=float, default=0.0)
    p.add_argument("--change-release-after", type=int, default=0,
                   help="after N delivery answers the release changes")
    p.add_argument("--resign", action="store_true",
                   help="every delivery answer signs the media URLs anew")
    # Faults of the media files (optionally of one file only).
    p.add_argument("--media-status", type=int, default=200)
    p.add_argument("--cut-after", type=int, default=-1, help="close after N body bytes")
    p.add_argument("--wrong-length", type=int, default=0, help="added to Content-Length")
    p.add_argument("--empty", action="store_true", help="200 with an empty body")
    p.add_argument("--delay", type=float, default=0.0, help="seconds before answering")
    p.add_argument("--trickle", type=float, default=0.0, help="seconds between 1 KiB pieces")
    p.add_argument("--unsized-body", type=int,
                   help="200 without a length: N filler bytes, then close (-1: never ends)")
    p.add_argument("--fault-file", help="media faults apply to this file only")
    p.add_argument("--redirect-to", help="a media request answers 302 to this base + /media/NAME")
    return p.parse_args()


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.delivery_answers = 0
        self.batch_answers = 0
        self.base_url = ""
        # Opened once: a request costs a write, not an open; each line is
        # flushed so that a test reads it while the server runs.
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None

    def log(self, line):
        if self.log_file:
            with self.lock:
                self.log_file.write(line + "\n")
                self.log_file.flush()


def parse_headers(fp, _class=http.client.HTTPMessage):
    """http.client's header parsing without the e-mail parser, which costs
    a fair part of a request's time; the same limits."""
    msg = _class()
    for _ in range(101):
        line = fp.readline(65537)
        if len(line) > 65536:
            raise http.client.LineTooLong("header line")
        if line in (b"\r\n", b"\n", b""):
            return msg
        name, sep, value = line.decode("iso-8859-1").partition(":")
        if sep:
            msg[name.strip()] = value.strip()
    raise http.client.HTTPException("got more than 100 headers")


http.client.parse_headers = parse_headers  # what http.server calls


def rewrite(value, base, sig):
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if k in MEDIA_KEYS and isinstance(v, str) and "://" not in v:
                out[k] = base + "/media/" + urllib.parse.quote(v) + "?sig=" + sig
            else:
                out[k] = rewrite(v, base, sig)
        return out
    if isinstance(value, list):
        return [rewrite(v, base, sig) for v in value]
    return value


def make_handler(state):
    args = state.args
    root = os.path.realpath(args.dir)
    real_paths = {}  # relative path to real path, bounded; the folder's links do not change

    def real_path(rel):
        full = real_paths.get(rel)
        if full is None:
            full = os.path.realpath(os.path.join(root, rel))
            if len(real_paths) < 10000:
                real_paths[rel] = full
        return full

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in separate writes; Nagle would hold a
        # short body back until the client acknowledged the headers.
        disable_nagle_algorithm = True

        def log_message(self, *_):
            pass

        def send_json(self, status, obj):
            body = json.dumps(obj).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            state.log("GET %s install-id=%s ua=%s" % (
                self.path, self.headers.get("Pondel-Install-Id", ""),
                self.headers.get("User-Agent", "")))
            if path == "/v1/canvases/%s/delivery" % args.canvas:
                self.delivery()
            elif path.startswith("/media/"):
                self.media(urllib.parse.unquote(path[len("/media/"):]))
            else:
                self.send_json(404, {"error": {"message": "no such path"}})

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            state.log("POST %s %d bytes type=%s" % (
                self.path, len(body), self.headers.get("Content-Type", "")))
            if urllib.parse.urlsplit(self.path).path == "/batch/" and args.batch_file:
                with state.lock, open(args.batch_file, "ab") as f:
                    f.write(body.replace(b"\n", b" ") + b"\n")
                    state.batch_answers += 1
                    n = state.batch_answers
                if args.batch_delay > 0:
                    time.sleep(args.batch_delay)
                self.batch_answer(args.batch_fail_first < 0 or n <= args.batch_fail_first)
            else:
                self.send_json(404, {"error": {"message": "no such path"}})

        def batch_answer(self, faulty):
            status = args.batch_status if faulty else 200
            if status == 204:
                self.send_response(204)
                self.end_headers()
            elif status in (301, 302, 307, 308):
                self.send_response(status)
                self.send_header("Location", "/batch/")
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_json(status, {"status": 1} if status < 300 else {"error": "refused"})

        def delivery(self):
            if args.delivery_delay > 0:
                time.sleep(args.delivery_delay)
            if self.headers.get("Authorization", "") != "Bearer " + args.key:
                self.send_json(401, {"error": {"message": "invalid app key"}})
                return
            if args.status != 200:
                body = {"error": {"message": args.message}} if args.message is not None else {}
                self.send_json(args.status, body)
                return
            if args.delivery_body:
                with open(args.delivery_body, "rb") as f:
                    raw = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(raw)))
                self.end_headers()
                self.wfile.write(raw)
                return
            with state.lock:
                state.delivery_answers += 1
                n = state.delivery_answers
            changed = args.change_release_after > 0 and n > args.change_release_after
            name = "delivery.json"
            if changed and os.path.exists(os.path.join(root, "delivery-next.json")):
                name = "delivery-next.json"
            with open(os.path.join(root, name), encoding="utf-8") as f:
                delivery = json.load(f)
            sig = str(n) if args.resign else "1"
            release_id = args.release_id + ("-next" if changed else "")
            number = json.loads(args.number)
            if changed and isinstance(number, int):
                number += 1
            self.send_json(200, {"data": {
                "delivery": rewrite(delivery, state.base_url, sig),
                "release_id": release_id, "number": number}})

        def media(self, rel):
            full = real_path(rel)
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.send_json(404, {"error": {"message": "no such file"}})
                return
            faulty = args.fault_file is None or args.fault_file == rel
            if faulty and args.redirect_to:
                self.send_response(302)
                self.send_header("Location", args.redirect_to + "/media/" + urllib.parse.quote(rel))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if not (faulty and media_faults):
                self.send_file(full)
                return
            if faulty and args.unsized_body is not None:
                self.send_unsized(args.unsized_body)
                return
            with open(full, "rb") as f:
                data = f.read()
            if faulty:
                if args.delay > 0:
                    time.sleep(args.delay)
                if args.media_status != 200:
                    self.send_json(args.media_status, {"error": {"message": "refused"}})
                    return
                if args.empty:
                    data = b""
            length = len(data) + (args.wrong_length if faulty else 0)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length))
            if faulty and (args.cut_after >= 0 or args.wrong_length):
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if faulty and args.cut_after >= 0:
                data = data[:args.cut_after]
            if faulty and args.trickle > 0:
                for i in range(0, len(data), 1024):
                    self.wfile.write(data[i:i + 1024])
                    self.wfile.flush()
                    time.sleep(args.trickle)
            else:
                self.wfile.write(data)

        def send_unsized(self, count):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.close_connection = True
            self.end_headers()
            piece = b"\x5a" * 65536
            sent = 0
            try:
                while count < 0 or sent < count:
                    n = len(piece) if count < 0 else min(len(piece), count - sent)
                    self.wfile.write(piece[:n])
                    sent += n
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading

        def send_file(self, full):
            # The plain answer: headers, then the body straight from the file
            # (sendfile where the socket allows it).
            with open(full, "rb") as f:
                length = os.fstat(f.fileno()).st_size
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(length))
                self.end_headers()
                self.connection.sendfile(f, 0, length)

    media_faults = (args.media_status != 200 or args.cut_after >= 0 or args.wrong_length != 0
                    or args.empty or args.delay > 0 or args.trickle > 0
                    or args.unsized_body is not None)
    return Handler


def main():
    args = parse_args()
    state = State(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(state))
    server.daemon_threads = True
    scheme = "http"
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.cert_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    port = server.server_address[1]
    host = "localhost" if args.cert else "127.0.0.1"
    state.base_url = "%s://%s:%d" % (scheme, host, port)
    threading.Timer(args.lifetime, server.shutdown).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)
    print("canvas server at %s" % state.base_url, flush=True)
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
