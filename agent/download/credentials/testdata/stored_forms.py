# Stored password forms made independently of the program, with python3-cryptography: "!A1",
# "!A2" and "!D3" (the 3DES key derived from the SHA-1 hash as the platform documents).
#   stored_forms.py encrypt PASSPHRASE PREFIX TEXT   prints the stored form of TEXT
#   stored_forms.py decrypt PASSPHRASE STORED        prints the text of a stored form
import base64, hashlib, sys
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES

def material(prefix, passphrase):
    if prefix == "!D3":
        h = hashlib.sha1(passphrase).digest()
        pads = [bytes(x ^ (h[i] if i < len(h) else 0) for i, x in enumerate(bytes([pad] * 64))) for pad in (0x36, 0x5C)]
        key = (hashlib.sha1(pads[0]).digest() + hashlib.sha1(pads[1]).digest())[:24]
        return TripleDES(key), bytes(8), 64
    algorithm, length, rounds = (hashes.SHA1(), 32, 2048) if prefix == "!A1" else (hashes.SHA256(), 48, 1000)
    derived = PBKDF2HMAC(algorithm=algorithm, length=length, salt=b"\x5c", iterations=rounds).derive(passphrase)
    return algorithms.AES(derived[:length - 16]), derived[length - 16:], 128

def encrypt(prefix, passphrase, plain):
    cipher, iv, block = material(prefix, passphrase)
    padder = padding.PKCS7(block).padder()
    data = padder.update(plain + b"\0") + padder.finalize()
    e = Cipher(cipher, modes.CBC(iv)).encryptor()
    return prefix + base64.b64encode(e.update(data) + e.finalize()).decode()

def decrypt(stored, passphrase):
    cipher, iv, block = material(stored[:3], passphrase)
    d = Cipher(cipher, modes.CBC(iv)).decryptor()
    data = d.update(base64.b64decode(stored[3:])) + d.finalize()
    unpadder = padding.PKCS7(block).unpadder()
    return (unpadder.update(data) + unpadder.finalize()).split(b"\0")[0]

if __name__ == "__main__":
    passphrase = sys.argv[2].encode()
    if sys.argv[1] == "encrypt":
        print(encrypt(sys.argv[3], passphrase, sys.argv[4].encode()))
    else:
        print(decrypt(sys.argv[3], passphrase).decode())
