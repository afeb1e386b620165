#!/usr/bin/env python3
"""Checks the launcher's build-time settings before anything is compiled with them.

Each argument is NAME=VALUE. Prints one line per bad value and exits 1 when any is bad, so
that a release build can never ship a host it cannot reach or a key it cannot verify with.
"""
import base64
import binascii
import re
import sys

HOST = r"[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*"
# A port from 1 to 65535, written without leading zeros so that every address built from the
# origin names it the same way.
PORT = r"(?:[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"
ORIGIN = re.compile(r"https://" + HOST + r"\Z")
ORIGIN_WITH_PORT = re.compile(r"https://" + HOST + r"(?::" + PORT + r")?\Z")
DOWNLOAD_PAGE = re.compile(r"https://" + HOST + r"/download\Z")
HOST_ONLY = re.compile(HOST + r"\Z")
# Any printable text (Japanese names included) with a common name in it; no control characters.
PUBLISHER = re.compile(r"(?=(?:.*, )?CN=)[^\x00-\x1f\x7f]{4,1024}\Z")
VERSION = re.compile(r"(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\Z")

# NIST P-256 domain parameters.
P256_P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
P256_B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B

# Ed25519 field and curve constant d = -121665/121666.
ED_P = 2**255 - 19
ED_D = (-121665 * pow(121666, ED_P - 2, ED_P)) % ED_P


def strict_base64(text, size):
    if len(text) != 4 * ((size + 2) // 3):
        return None
    try:
        raw = base64.b64decode(text, validate=True)
    except binascii.Error:
        return None
    if len(raw) != size or base64.b64encode(raw).decode() != text:
        return None
    return raw


def p256_point_ok(raw):
    if raw[0] != 4:
        return False
    x = int.from_bytes(raw[1:33], "big")
    y = int.from_bytes(raw[33:65], "big")
    if x >= P256_P or y >= P256_P:
        return False
    return (y * y - (x * x * x - 3 * x + P256_B)) % P256_P == 0


def ed25519_point_ok(raw):
    y = int.from_bytes(raw, "little") & ((1 << 255) - 1)
    sign = raw[31] >> 7
    if y >= ED_P:
        return False
    u = (y * y - 1) % ED_P
    v = (ED_D * y * y + 1) % ED_P
    x2 = u * pow(v, ED_P - 2, ED_P) % ED_P
    if x2 == 0:
        return sign == 0
    return pow(x2, (ED_P - 1) // 2, ED_P) == 1


def check(name, value):
    if name == "DEFAULT_SERVER":
        if not ORIGIN.match(value):
            return "must be an https origin without port, path or trailing slash"
    elif name in ("MAIN_SITE", "COMPANION_HOST"):
        if not ORIGIN_WITH_PORT.match(value):
            return "must be an https origin, optionally with a port, without path or trailing slash"
    elif name == "UPDATE_HOST":
        if not HOST_ONLY.match(value):
            return "must be a bare host name"
    elif name == "DOWNLOAD_PAGE":
        if not DOWNLOAD_PAGE.match(value):
            return 'must be an https address on a host without port whose path is "/download"'
    elif name == "UPDATE_KEY":
        raw = strict_base64(value, 65)
        if raw is None:
            return "must be 88 characters of standard Base64 holding 65 bytes"
        if not p256_point_ok(raw):
            return "is not an uncompressed point on the P-256 curve"
    elif name == "CORVANTIS_KEY":
        raw = strict_base64(value, 32)
        if raw is None:
            return "must be 44 characters of standard Base64 holding 32 bytes"
        if not ed25519_point_ok(raw):
            return "is not a point on the Ed25519 curve"
    elif name == "INSTALLER_PUBLISHER":
        if value and not PUBLISHER.match(value):
            return ('must be empty or a distinguished name with a common name ("CN=...") '
                    "in printable characters, at most 1024 of them")
    elif name == "VERSION":
        if not VERSION.match(value):
            return "must be a version of three dotted decimal parts"
    else:
        return "is not a known setting"
    return None


def main(args):
    failed = False
    for arg in args:
        name, _, value = arg.partition("=")
        problem = check(name, value)
        if problem:
            print(f"LUMIVOX_{name} '{value}' {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
