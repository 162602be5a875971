#!/usr/bin/python3
"""Reads and writes Veltrin Auth backup files from their format alone, with no code of the app's:
PBKDF2-HMAC-SHA256 over the passphrase, AES-256-GCM with the format's fixed additional data. Run as a
program, prints the accounts of a backup as JSON.

    read_backup.py FILE PASSPHRASE
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

ADDITIONAL_DATA = b"veltrin-auth-backup:v1"


def read_backup(text: str, passphrase: str) -> list:
    outer = json.loads(text)
    if outer.get("format") != "veltrin-auth-backup" or outer.get("v") != 1:
        raise ValueError("not a version 1 backup")
    kdf = outer["kdf"]
    key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=base64.b64decode(kdf["salt"], validate=True),
                     iterations=kdf["iterations"]).derive(passphrase.encode("utf-8"))
    sealed = base64.b64decode(outer["ct"], validate=True) + base64.b64decode(outer["mac"], validate=True)
    plain = AESGCM(key).decrypt(base64.b64decode(outer["nonce"], validate=True), sealed, ADDITIONAL_DATA)
    return json.loads(plain.decode("utf-8"))["accounts"]


def write_backup(accounts: list, passphrase: str, iterations: int = 600000) -> str:
    salt, nonce = os.urandom(16), os.urandom(12)
    key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations).derive(
        passphrase.encode("utf-8"))
    plain = json.dumps({"accounts": accounts}, separators=(",", ":")).encode("utf-8")
    sealed = AESGCM(key).encrypt(nonce, plain, ADDITIONAL_DATA)
    b64 = lambda data: base64.b64encode(data).decode("ascii")
    return json.dumps({"format": "veltrin-auth-backup", "v": 1,
                       "kdf": {"name": "pbkdf2-hmac-sha256", "iterations": iterations, "salt": b64(salt)},
                       "nonce": b64(nonce), "ct": b64(sealed[:-16]), "mac": b64(sealed[-16:])}, indent=1)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        print(json.dumps(read_backup(f.read(), sys.argv[2]), indent=1))
