#!/usr/bin/env python3
"""Runs one test program between loopback canvas servers it starts and stops.

  with_servers.py --server canvas_server.py [--windows-paths] -- PROGRAM [ARGS...]

Makes, in a fresh temporary folder that is removed at the end:
  - a character folder whose delivery names one media file,
  - with the openssl command line, a test CA and a certificate it signs for
    DNS:localhost, and a second CA that signed nothing the servers use,
then starts an http and an https server on 127.0.0.1 and runs PROGRAM with
  PONDEL_TEST_HTTP_BASE, PONDEL_TEST_HTTPS_BASE   the servers' API bases
  PONDEL_TEST_CA, PONDEL_TEST_OTHER_CA             PEM files (CA certificates only)
  PONDEL_TEST_MEDIA                                the media file as served
  PONDEL_TEST_KEY                                  the servers' app key
  PONDEL_TEST_HTTP_BATCHES, PONDEL_TEST_HTTPS_BATCHES
                                                   what each server's /batch/ received
--windows-paths gives the files as Wine's Z: drive sees them.  The exit code
is the program's.  The servers stop here, and by themselves after their
lifetime should this script be killed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

LIFETIME_S = 280  # past CTest's limit of the Windows preset


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(work):
    """ca.pem signs server.pem (DNS:localhost); other-ca.pem signs nothing used."""
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", "/CN=pondel test %s" % ca, "-keyout", ca + ".key",
                "-out", ca + ".pem", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "server.key", "-out", "server.csr", cwd=work)
    with open(os.path.join(work, "server.ext"), "w", encoding="utf-8") as f:
        f.write("subjectAltName=DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext",
            "-out", "server.pem", cwd=work)


def make_character(work):
    folder = os.path.join(work, "character")
    os.makedirs(os.path.join(folder, "clips"))
    media = os.path.join(folder, "clips", "idle.mp4")
    with open(media, "wb") as f:
        f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(50_000)))
    with open(os.path.join(folder, "delivery.json"), "w", encoding="utf-8") as f:
        f.write('{"deliverySchemaVersion": 1, "runtimeGraph": {"runtimeGraphSchemaVersion": 1,'
                ' "initialNode": "idle", "nodes": [{"id": "idle"}], "edges": [{"id": "e1",'
                ' "source": "idle", "target": "idle", "isLoop": true, "duration": 1,'
                ' "videos": {"av1": "clips/idle.mp4"}}]}}')
    return folder, media


def start_server(server, folder, work, name, extra):
    port_file = os.path.join(work, name + ".port")
    proc = subprocess.Popen(
        [sys.executable, server, "--dir", folder, "--port-file", port_file,
         "--lifetime", str(LIFETIME_S), *extra],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(port_file):
            with open(port_file, encoding="utf-8") as f:
                return proc, f.read().strip()
        if proc.poll() is not None:
            break
        time.sleep(0.025)
    proc.kill()
    proc.wait()
    raise RuntimeError("the %s server did not start" % name)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--server", required=True, help="canvas_server.py")
    p.add_argument("--windows-paths", action="store_true")
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        p.error("no program to run")

    def shown(path):
        return "Z:" + path.replace("/", "\\") if args.windows_paths else path

    work = tempfile.mkdtemp(prefix="pondel-servers-")
    servers = []
    try:
        make_certificates(work)
        folder, media = make_character(work)
        batches = {name: os.path.join(work, name + ".batches") for name in ("http", "https")}
        proc, http_port = start_server(args.server, folder, work, "http",
                                       ["--batch-file", batches["http"]])
        servers.append(proc)
        proc, https_port = start_server(
            args.server, folder, work, "https",
            ["--cert", os.path.join(work, "server.pem"),
             "--cert-key", os.path.join(work, "server.key"),
             "--batch-file", batches["https"]])
        servers.append(proc)
        env = dict(os.environ)
        env.update({
            "PONDEL_TEST_HTTP_BASE": "http://127.0.0.1:%s/v1" % http_port,
            "PONDEL_TEST_HTTPS_BASE": "https://localhost:%s/v1" % https_port,
            "PONDEL_TEST_CA": shown(os.path.join(work, "ca.pem")),
            "PONDEL_TEST_OTHER_CA": shown(os.path.join(work, "other-ca.pem")),
            "PONDEL_TEST_MEDIA": shown(media),
            "PONDEL_TEST_KEY": "test-key",
            "PONDEL_TEST_HTTP_BATCHES": shown(batches["http"]),
            "PONDEL_TEST_HTTPS_BATCHES": shown(batches["https"]),
        })
        rc = subprocess.run(command, env=env, check=False).returncode
        return 128 - rc if rc < 0 else rc
    except (OSError, RuntimeError, subprocess.CalledProcessError) as e:
        detail = getattr(e, "stderr", b"") or b""
        print("with_servers: %s %s" % (e, detail.decode(errors="replace")), file=sys.stderr)
        return 125
    finally:
        for proc in servers:
            proc.terminate()
        for proc in servers:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
