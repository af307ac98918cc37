#!/usr/bin/env python3
"""Makes the certificates for the SSL client's tests with Debian's openssl.

make_test_certs.py OUTDIR writes, for each server certificate NAME, NAME.der, NAME.pem,
NAME.key and NAME.p12 (password "secret", for the Java test server), plus:
  authorities.der  the trusted test authorities, DER certificates back to back (the file
                   named by AGFX_TEST_SSL_AUTHORITIES in test builds)
  server_forged_e3.der/.p12            server_e3 with a forged exponent-3 signature
  server_e3_resigned.der               server_e3 signed again, genuinely
  server_e3_signature_plus_modulus.der that certificate with the modulus added to its signature
  server_nul_name.der                  signed by "ca" for the common name "loc\\0lhost" (a NUL
                                       inside the PrintableString), and server_nul_control.der,
                                       the same made with "locXlhost"
Names use PrintableString (string_mask=default); keys are 1024-bit RSA unless noted.
"""

import hashlib
import pathlib
import subprocess
import sys

SERVER_HOST = "localhost"

# Authorities: name -> (subject, key bits, public exponent, trusted)
AUTHORITIES = {
    "ca": ("/C=US/ST=Test State/L=Test City/O=Agfx Test Authority/OU=Testing/CN=Agfx Test CA",
           1024, 65537, True),
    "ca_ou": ("/C=US/ST=Test State/L=Test City/O=Agfx Test Authority/OU=Another Unit/CN=Agfx Test CA",
              None, None, False),  # the key of "ca" under another unit name
    "ca3": ("/C=US/ST=Test State/L=Test City/O=Agfx Test Authority/OU=Testing/CN=Agfx Test CA Three",
            1024, 3, True),
    "ca125": ("/C=US/ST=Test State/L=Test City/O=Agfx Test Authority/OU=Testing/CN=Agfx Test CA Odd",
              1000, 65537, True),
    "unknown": ("/C=US/ST=Test State/L=Test City/O=Agfx Unknown Authority/OU=Testing/CN=Unknown CA",
                1024, 65537, False),
}

# Server certificates: name -> (issuer, digest, version 3 with extensions, common name)
SERVERS = {
    "server_sha1": ("ca", "sha1", False, SERVER_HOST),
    "server_md5": ("ca", "md5", True, SERVER_HOST),
    "server_e3": ("ca3", "sha1", True, SERVER_HOST),
    "server_odd": ("ca125", "sha1", False, SERVER_HOST),
    "server_other_unit": ("ca_ou", "sha1", False, SERVER_HOST),
    "server_unknown": ("unknown", "sha1", False, SERVER_HOST),
    "server_long_name": ("ca", "sha1", False, SERVER_HOST + "." + "x" * 30),
    "server_nul_control": ("ca", "sha1", False, "locXlhost"),
}

CONFIG = """[req]
distinguished_name = dn
string_mask = default
prompt = no
[dn]
[ca_ext]
basicConstraints = critical, CA:true
keyUsage = keyCertSign
[server_ext]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment
"""


def openssl(*args, **kwargs):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, **kwargs)


def make_key(path, bits, exponent):
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}",
            "-pkeyopt", f"rsa_keygen_pubexp:{exponent}", "-out", str(path))


def modulus_of(key):
    text = subprocess.run(["openssl", "rsa", "-in", str(key), "-noout", "-modulus"], check=True,
                          capture_output=True, text=True).stdout
    return bytes.fromhex(text.strip().split("=", 1)[1])


def der_elements(data, at=0, end=None):
    """Yields (tag, header start, content start, content end) of consecutive DER elements."""
    end = len(data) if end is None else end
    while at < end:
        tag = data[at]
        length = data[at + 1]
        content = at + 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[content:content + count], "big")
            content += count
        yield tag, at, content, content + length
        at = content + length


def der_header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    size = (length.bit_length() + 7) // 8
    return bytes([tag, 0x80 | size]) + length.to_bytes(size, "big")


def integer_cube_root(n):
    """The largest s with s**3 <= n."""
    low, high = 0, 1 << ((n.bit_length() + 2) // 3 + 1)
    while low < high:
        mid = (low + high + 1) // 2
        if mid ** 3 <= n:
            low = mid
        else:
            high = mid - 1
    return low


def split_certificate(certificate):
    """(signed part, signature algorithm, signature bytes) of a DER certificate."""
    (_, _, body, body_end), = list(der_elements(certificate))
    parts = list(der_elements(certificate, body, body_end))
    tbs = certificate[parts[0][1]:parts[0][3]]
    algorithm = certificate[parts[1][1]:parts[1][3]]
    signature = certificate[parts[2][2] + 1:parts[2][3]]
    return tbs, algorithm, signature


def assemble_certificate(tbs, algorithm, signature):
    bit_string = b"\x00" + signature
    body = tbs + algorithm + der_header(0x03, len(bit_string)) + bit_string
    return der_header(0x30, len(body)) + body


def forge_exponent3_signature(certificate, modulus_length):
    """The classic forgery against a checker that reads the digest and ignores what follows:
    s**3 = 00 01 FF 00 DigestInfo(SHA-1 of the signed part) garbage, below the modulus, so no
    reduction happens and no private key is needed."""
    tbs, algorithm, _ = split_certificate(certificate)
    digest_info = bytes.fromhex("3021300906052b0e03021a05000414") + hashlib.sha1(tbs).digest()
    prefix = b"\x00\x01\xff\x00" + digest_info
    garbage_bits = 8 * (modulus_length - len(prefix))
    target = int.from_bytes(prefix, "big") << garbage_bits | ((1 << garbage_bits) - 1)
    signature = integer_cube_root(target)
    # Rounding down stays within the garbage bits.
    assert (signature ** 3) >> garbage_bits == int.from_bytes(prefix, "big")
    return assemble_certificate(tbs, algorithm, signature.to_bytes(modulus_length, "big"))


def add_modulus_to_signature(certificate, modulus):
    """The same signature plus the modulus: equal modulo n, but not below it."""
    tbs, algorithm, signature = split_certificate(certificate)
    n = int.from_bytes(modulus, "big")
    s = int.from_bytes(signature, "big")
    raised = s + n
    if raised >= 1 << (8 * len(modulus)):
        return None
    assert pow(raised, 3, n) == pow(s, 3, n)
    return assemble_certificate(tbs, algorithm, raised.to_bytes(len(modulus), "big"))


def resign(certificate, tbs, key, digest):
    """The certificate with `tbs` as its signed part, signed by `key` (PKCS #1 v1.5)."""
    _, algorithm, _ = split_certificate(certificate)
    signature = subprocess.run(["openssl", "dgst", f"-{digest}", "-sign", str(key)], input=tbs,
                               check=True, capture_output=True).stdout
    return assemble_certificate(tbs, algorithm, signature)


def with_nul_in_common_name(certificate, placeholder, key):
    """Swaps the placeholder's 'X' for a NUL in the signed part and signs it again, as an
    authority that takes names as byte strings would have signed it."""
    tbs, _, _ = split_certificate(certificate)
    assert tbs.count(placeholder) == 1
    patched = tbs.replace(placeholder, placeholder.replace(b"X", b"\0"))
    return resign(certificate, patched, key, "sha1")


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    config = out / "openssl.cnf"
    config.write_text(CONFIG)

    for name, (subject, bits, exponent, _) in AUTHORITIES.items():
        key = out / f"{name}.key"
        if bits is None:
            key = out / "ca.key"
        else:
            make_key(key, bits, exponent)
            # Room above the modulus is needed for the signature-plus-modulus case.
            while name == "ca3" and modulus_of(key)[0] > 0xC0:
                make_key(key, bits, exponent)
        openssl("req", "-x509", "-new", "-key", str(key), "-sha1", "-days", "30", "-subj", subject,
                "-config", str(config), "-extensions", "ca_ext", "-out", str(out / f"{name}.pem"))
        openssl("x509", "-in", str(out / f"{name}.pem"), "-outform", "DER", "-out",
                str(out / f"{name}.der"))

    with open(out / "authorities.der", "wb") as authorities:
        for name, (_, _, _, trusted) in AUTHORITIES.items():
            if trusted:
                authorities.write((out / f"{name}.der").read_bytes())

    for name, (issuer, digest, version3, common_name) in SERVERS.items():
        key = out / f"{name}.key"
        make_key(key, 1024, 65537)
        openssl("req", "-new", "-key", str(key), "-subj", f"/C=US/O=Agfx Test Server/CN={common_name}",
                "-config", str(config), "-out", str(out / f"{name}.csr"))
        issuer_key = out / ("ca.key" if issuer == "ca_ou" else f"{issuer}.key")
        extensions = ["-extfile", str(config), "-extensions", "server_ext"] if version3 else []
        openssl("x509", "-req", "-in", str(out / f"{name}.csr"), "-CA", str(out / f"{issuer}.pem"),
                "-CAkey", str(issuer_key), "-set_serial", str(0x1000 + len(name)), f"-{digest}",
                "-days", "30", *extensions, "-out", str(out / f"{name}.pem"))
        openssl("x509", "-in", str(out / f"{name}.pem"), "-outform", "DER", "-out",
                str(out / f"{name}.der"))
        openssl("pkcs12", "-export", "-in", str(out / f"{name}.pem"), "-inkey", str(key),
                "-name", "server", "-passout", "pass:secret", "-certpbe", "AES-256-CBC",
                "-keypbe", "AES-256-CBC", "-out", str(out / f"{name}.p12"))

    nul_name = with_nul_in_common_name((out / "server_nul_control.der").read_bytes(), b"locXlhost",
                                       out / "ca.key")
    (out / "server_nul_name.der").write_bytes(nul_name)

    # The exponent-3 forgery: server_e3's signed part with a signature made without the key,
    # served by the Java server with server_e3's key.
    forged = forge_exponent3_signature((out / "server_e3.der").read_bytes(), 128)
    (out / "server_forged_e3.der").write_bytes(forged)
    openssl("x509", "-inform", "DER", "-in", str(out / "server_forged_e3.der"), "-out",
            str(out / "server_forged_e3.pem"))
    openssl("pkcs12", "-export", "-in", str(out / "server_forged_e3.pem"), "-inkey",
            str(out / "server_e3.key"), "-name", "server", "-passout", "pass:secret",
            "-certpbe", "AES-256-CBC", "-keypbe", "AES-256-CBC", "-out",
            str(out / "server_forged_e3.p12"))

    # server_e3 with its signature raised by the modulus; re-signed with other serial numbers
    # until the sum fits the modulus length.
    ca3_modulus = modulus_of(out / "ca3.key")
    for serial in range(0x2000, 0x2400):
        openssl("x509", "-req", "-in", str(out / "server_e3.csr"), "-CA", str(out / "ca3.pem"),
                "-CAkey", str(out / "ca3.key"), "-set_serial", str(serial), "-sha1", "-days", "30",
                "-outform", "DER", "-out", str(out / "server_e3_resigned.der"))
        raised = add_modulus_to_signature((out / "server_e3_resigned.der").read_bytes(), ca3_modulus)
        if raised is not None:
            (out / "server_e3_signature_plus_modulus.der").write_bytes(raised)
            break
    else:
        sys.exit("no signature of server_e3 left room for the modulus")
    for leftover in out.glob("*.csr"):
        leftover.unlink()


if __name__ == "__main__":
    main()
