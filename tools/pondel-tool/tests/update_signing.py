#!/usr/bin/env python3
"""pondel-tool keygen, sign-update and verify-update, end to end.

Signatures are also checked by the openssl command line's Ed25519, so the
tool's forms are the standard ones and not merely self-consistent.

  update_signing.py --tool pondel-tool
"""

import argparse
import base64
import os
import re
import stat
import subprocess
import sys
import tempfile

# The DER prefix of an Ed25519 SubjectPublicKeyInfo: the raw key follows.
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)


def openssl_verifies(work, public_b64, data_path, signature_b64):
    der = ED25519_SPKI_PREFIX + base64.b64decode(public_b64)
    pem = os.path.join(work, "pub.pem")
    with open(pem, "w", encoding="ascii") as f:
        f.write("-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----\n"
                % base64.b64encode(der).decode())
    sig = os.path.join(work, "sig.bin")
    with open(sig, "wb") as f:
        f.write(base64.b64decode(signature_b64))
    r = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pem, "-rawin",
                        "-in", data_path, "-sigfile", sig], capture_output=True, timeout=60)
    return r.returncode == 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    tool = p.parse_args().tool
    with tempfile.TemporaryDirectory() as work:
        key = os.path.join(work, "update.key")
        r = run(tool, "keygen", key)
        check(r.returncode == 0, "keygen exits 0: %r" % (r,))
        public = r.stdout.strip()
        check(re.fullmatch(r"[A-Za-z0-9+/]{43}=", public) is not None, "public key form: %r" % public)
        check(stat.S_IMODE(os.stat(key).st_mode) == 0o600, "key file is owner-only")
        with open(key, encoding="ascii") as f:
            seed_line = f.read()
        check(re.fullmatch(r"[A-Za-z0-9+/]{43}=\n", seed_line) is not None, "key file form: %r" % seed_line)

        # Never over an existing file: refused, the key untouched.
        r = run(tool, "keygen", key)
        check(r.returncode == 1, "second keygen refused: %r" % (r,))
        with open(key, encoding="ascii") as f:
            check(f.read() == seed_line, "key file unchanged by a refused keygen")
        other = run(tool, "keygen", os.path.join(work, "other.key")).stdout.strip()
        check(other != public, "two keys differ")

        installer = os.path.join(work, "Tovi-0.2.3.exe")
        data = bytes((i * 37) & 0xFF for i in range(70001))
        with open(installer, "wb") as f:
            f.write(data)
        r = run(tool, "sign-update", key, installer)
        check(r.returncode == 0, "sign-update exits 0: %r" % (r,))
        m = re.fullmatch(r'sparkle:edSignature="([A-Za-z0-9+/]{86}==)" length="(\d+)"\n', r.stdout)
        check(m is not None, "sign-update form: %r" % r.stdout)
        if m is None:
            return report()
        signature = m.group(1)
        check(m.group(2) == "70001", "length is the file's")
        check(openssl_verifies(work, public, installer, signature), "openssl accepts the signature")

        r = run(tool, "verify-update", public, installer, signature)
        check(r.returncode == 0, "verify-update accepts: %r" % (r,))

        tampered = os.path.join(work, "tampered.exe")
        with open(tampered, "wb") as f:
            f.write(data[:5000] + bytes([data[5000] ^ 1]) + data[5001:])
        cases = [
            ("a changed byte", (public, tampered, signature)),
            ("another key", (other, installer, signature)),
            ("a missing file", (public, os.path.join(work, "none.exe"), signature)),
            ("a signature that is not base64", (public, installer, "!" + signature[1:])),
            ("a key of the wrong length", (public[:-4] + "AA==", installer, signature)),
        ]
        for name, args in cases:
            r = run(tool, "verify-update", *args)
            check(r.returncode == 1 and r.stderr.startswith("verify-update: "),
                  "verify-update refuses %s: %r" % (name, r))
        check(not openssl_verifies(work, public, tampered, signature), "openssl refuses the tampered file")

        r = run(tool, "sign-update", os.path.join(work, "none.key"), installer)
        check(r.returncode == 1, "sign-update without a key file: %r" % (r,))
    return report()


def report():
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
