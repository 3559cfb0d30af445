#!/usr/bin/env python3
"""Signed binaries: with a throwaway self-signed certificate made here, the
build's own signing script signs the program, and the installer script signs
its uninstaller before it goes in and then itself. osslsigncode verify finds
each signature intact and complains of the untrusted root alone; the
installed program and uninstaller are the signed ones; and the updater's
own checks (signature, version record, the feed's choice) still take the
signed installer.

  signing_test.py --exe STANDIN.exe --nsi character.nsi --sign-file sign-file.sh
                  --wine-run scripts/wine-run --tool pondel-tool.exe --key KEYFILE
                  --public-key BASE64 --name Tovi --bundle-id ID --icon ICON

The certificate, its key and its password live in a temporary folder that is
removed at the end; the password is never passed on a command line.
"""

import argparse
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import installer_test  # noqa: E402

check = installer_test.check
windows_path = installer_test.windows_path
STEP_TIMEOUT_S = 120


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=STEP_TIMEOUT_S,
                          check=False, **kw)


def make_certificate(work):
    """A self-signed code-signing certificate in a PKCS#12 file whose random
    password is in a file of its own (owner only)."""
    password = secrets.token_hex(16)
    password_file = os.path.join(work, "password")
    fd = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(password)
    key, cert, p12 = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "signer.p12"))
    r = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
            "-days", "2", "-subj", "/CN=Pondel test signer", "-addext", "extendedKeyUsage=codeSigning")
    if r.returncode != 0:
        sys.exit("openssl req failed: " + r.stderr)
    r = run("openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
            "-passout", "file:" + password_file)
    if r.returncode != 0:
        sys.exit("openssl pkcs12 failed: " + r.stderr)
    return p12, password_file, password


def verify_signed(path, what):
    """osslsigncode verify: the digest holds and the only complaint is the
    self-signed root."""
    r = run("osslsigncode", "verify", "-in", path)
    out = r.stdout + r.stderr
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", out)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", out)
    check(current is not None and calculated is not None and current.group(1) == calculated.group(1),
          "%s carries a signature whose digest holds:\n%s" % (what, out))
    errors = set(re.findall(r"Error: ([^\n]+)", out))
    check(errors == {"self-signed certificate"}, "%s: only the untrusted root is refused: %r" % (what, errors))
    check("Signer #0:" in out and "/CN=Pondel test signer" in out, "%s is signed by the test signer" % what)


def main():
    p = argparse.ArgumentParser()
    for name in ("--exe", "--nsi", "--sign-file", "--wine-run", "--tool", "--key", "--public-key",
                 "--name", "--bundle-id", "--icon"):
        p.add_argument(name, required=True)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="pondel-signing-") as work:
        secret_dir = os.path.join(work, "secret")
        os.mkdir(secret_dir, 0o700)
        p12, password_file, password = make_certificate(secret_dir)
        out = os.path.join(work, "out")
        os.mkdir(out)
        exe = os.path.join(out, a.name + ".exe")
        shutil.copy(a.exe, exe)
        logs = []

        r = run(a.sign_file, p12, password_file, "", exe)
        logs.append(r.stdout + r.stderr)
        check(r.returncode == 0, "the program is signed: %s" % r.stderr)
        verify_signed(exe, "the program")

        # The installer script calls one command with the file to sign.
        command = os.path.join(out, "sign-file")
        with open(command, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec '%s' '%s' '%s' '' \"$1\"\n" % (a.sign_file, p12, password_file))
        os.chmod(command, 0o755)
        setup = os.path.join(out, a.name + "-setup.exe")
        character = os.path.join(out, "character.json")
        with open(character, "w", encoding="utf-8") as f:
            f.write('{"name": "%s"}\n' % a.name)
        r = run("makensis", "-V2", "-DNAME=" + a.name, "-DEXE_NAME=%s.exe" % a.name, "-DEXE_PATH=" + exe,
                "-DICON=" + a.icon, "-DVERSION=0.2.3", "-DVERSION4=0.2.3.0", "-DBUNDLE_ID=" + a.bundle_id,
                "-DOUTFILE=" + setup, "-DCHARACTER_JSON=" + character, "-DSIGN_COMMAND=" + command, a.nsi)
        logs.append(r.stdout + r.stderr)
        check(r.returncode == 0, "makensis with signing: %s" % (r.stdout + r.stderr))
        verify_signed(setup, "the installer")

        # Installed: the program and the uninstaller are the signed ones.
        prefix = installer_test.Prefix(a.wine_run, work)
        try:
            log = os.path.join(work, "standin.log")
            r = prefix.run(windows_path(setup), "/S", "/NOSTART",
                           env={"PONDEL_STANDIN_LOG": windows_path(log)})
            check(r.returncode == 0, "the signed installer installs: %r" % (r,))
            folder = os.path.join(prefix.local, "Programs", a.name)
            for name, what in ((a.name + ".exe", "the installed program"),
                               ("uninstall.exe", "the installed uninstaller")):
                path = os.path.join(folder, name)
                check(os.path.isfile(path), "%s exists" % what)
                if os.path.isfile(path):
                    verify_signed(path, what)

            # The updater's checks take the signed installer: its signature,
            # its version record, the feed's choice.
            tool = lambda *args: prefix.run(windows_path(a.tool), *args)  # noqa: E731
            r = tool("sign-update", windows_path(a.key), windows_path(setup))
            signed = re.search(r'sparkle:edSignature="([^"]+)"', r.stdout)
            check(r.returncode == 0 and signed is not None, "sign-update: %r" % (r,))
            if signed:
                r = tool("verify-update", a.public_key, windows_path(setup), signed.group(1))
                check(r.returncode == 0 and r.stdout.strip() == "ok", "verify-update: %r" % (r,))
            r = tool("appcast", "--key", windows_path(a.key), "--version", "0.2.3", "--url",
                     "https://updates.example.test/%s-setup.exe" % a.name, windows_path(setup))
            check(r.returncode == 0, "appcast reads the signed installer's version record: %r" % (r,))
            feed = os.path.join(work, "appcast.xml")
            with open(feed, "w", encoding="utf-8") as f:
                f.write(r.stdout)
            r = tool("appcast-check", windows_path(feed), "--running", "0.2.2")
            check(r.returncode == 0 and '"version":"0.2.3"' in r.stdout, "appcast-check: %r" % (r,))
        finally:
            prefix.end()

        # The password is in no output and no file but its own.
        check(all(password not in text for text in logs), "the password appears in no output")
        for root, _, files in os.walk(work):
            for name in files:
                path = os.path.join(root, name)
                if path == password_file or os.path.islink(path) or "prefix" in path.split(os.sep):
                    continue
                with open(path, "rb") as f:
                    check(password.encode() not in f.read(), "the password is not in %s" % path)
    return 1 if installer_test.failures else 0


if __name__ == "__main__":
    sys.exit(main())
