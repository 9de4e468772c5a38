#!/usr/bin/env python3
"""An independent reader and writer of the page's password envelope, for the cross-language test.

    secure_peer.py seal   stdin {"pass", "payload", "mark"}  -> stdout the envelope
    secure_peer.py open   stdin {"pass", "envelope"}         -> stdout the payload (compact JSON)

PBKDF2-HMAC-SHA256 with 200000 iterations, AES-256-GCM with a 128-bit tag, and the additional
data rebuilt from the head's own texts. A failed decryption exits with status 1.
"""
import base64
import json
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

ITERATIONS = 200000


def canon(v):
    """Canonical JSON: keys sorted by UTF-16 code unit (not by code point), no spaces."""
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode("utf-16-be"))
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + canon(v[k]) for k in keys) + "}"
    if isinstance(v, list):
        return "[" + ",".join(canon(x) for x in v) + "]"
    return json.dumps(v, ensure_ascii=False)


def text(v):
    """A head value as JavaScript's String() writes it."""
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return "null"
    return str(v)


def aad(head):
    kdf = head.get("kdf") or {}
    parts = ["mirevol", "secure", text(head.get("v")), head.get("alg") or "AES-256-GCM",
             kdf.get("name") or "PBKDF2", kdf.get("hash") or "SHA-256", text(kdf.get("iter")),
             text(kdf.get("salt")), text(head.get("iv")), canon(head.get("mark"))]
    return "|".join(parts).encode("utf-8")


def derive(password, salt, iterations):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations)
    return kdf.derive(password.encode("utf-8"))


def seal(req):
    salt, iv = os.urandom(16), os.urandom(12)
    head = {"app": "mirevol", "kind": "secure", "v": 1, "alg": "AES-256-GCM",
            "kdf": {"name": "PBKDF2", "hash": "SHA-256", "iter": ITERATIONS,
                    "salt": base64.b64encode(salt).decode()},
            "iv": base64.b64encode(iv).decode(), "mark": req.get("mark")}
    plain = json.dumps(req["payload"], ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    data = AESGCM(derive(req["pass"], salt, ITERATIONS)).encrypt(iv, plain, aad(head))
    head["data"] = base64.b64encode(data).decode()
    return head


def open_envelope(req):
    env = req["envelope"]
    salt = base64.b64decode(env["kdf"]["salt"], validate=True)
    iv = base64.b64decode(env["iv"], validate=True)
    data = base64.b64decode(env["data"], validate=True)
    key = derive(req["pass"], salt, int(env["kdf"]["iter"]))
    return json.loads(AESGCM(key).decrypt(iv, data, aad(env)).decode("utf-8"))


def main():
    req = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    try:
        out = seal(req) if sys.argv[1] == "seal" else open_envelope(req)
    except InvalidTag:
        print("decryption failed", file=sys.stderr)
        return 1
    sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False, indent=2).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
