"""Releases for the update tests: an installed copy of the test build, a staged 9.9.9 release
made from it, its archive (gzip tar, paths relative to the install folder), minisign signatures,
the manifest, and a digest of an installed tree to prove it unchanged.
"""
import base64
import hashlib
import io
import json
import os
import shutil
import stat
import subprocess
import tarfile

from harness import APP, ROOT

UPDATE_KEY = os.path.join(ROOT, "tests", "ca", "update.key")
RELEASE_VERSION = "9.9.9"
# A file only the 9.9.9 release has: after the swap it shows which folder is installed.
MARKER = os.path.join("share", "vemra-release")


def install_test_build(prefix):
    """`cmake --install` of the test build (the folder of the application under test) into prefix."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("cmake is missing")
    done = subprocess.run([cmake, "--install", os.path.dirname(APP), "--prefix", prefix],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("cmake --install failed:\n" + done.stdout.decode("utf-8", "replace"))
    return prefix


def stage_release(install_dir, stage):
    """A copy of the installed folder plus the release marker: the 9.9.9 release's content."""
    shutil.copytree(install_dir, stage, symlinks=True)
    marker = os.path.join(stage, MARKER)
    os.makedirs(os.path.dirname(marker), exist_ok=True)
    with open(marker, "w") as f:
        f.write(RELEASE_VERSION + "\n")
    return stage


def make_archive(stage, extra=()):
    """The folder's content as a gzip tar with relative paths ("./bin/vemra", like `tar -C stage .`),
    then the extra members: (name, bytes) written as given, absolute or with "..".
    Returns the archive's bytes."""
    out = io.BytesIO()
    # Level 1: the executable is large and the tests only need a valid gzip stream.
    with tarfile.open(fileobj=out, mode="w:gz", compresslevel=1, format=tarfile.GNU_FORMAT) as tar:
        tar.add(stage, arcname=".")
        for name, data in extra:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def make_key(folder):
    """A new minisign key pair without a password in folder; returns the secret key's path."""
    secret = os.path.join(folder, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, "other.pub"), "-s", secret],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return secret


def sign(data, folder, key=UPDATE_KEY):
    """The whole .minisig file of data, signed with key (no password)."""
    path = os.path.join(folder, "release.tar.gz")
    with open(path, "wb") as f:
        f.write(data)
    signature = path + ".minisig"
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", signature, "-t", "vemra " + RELEASE_VERSION],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   timeout=60)
    with open(signature, "rb") as f:
        return f.read()


def manifest(url, minisig, platform_key):
    return json.dumps({
        "version": RELEASE_VERSION,
        "notes": "End-to-end test release",
        "pub_date": "2026-12-14T10:00:00Z",
        "platforms": {platform_key: {"url": url, "signature": base64.b64encode(minisig).decode()}},
    }).encode()


def tree_digest(root):
    """Every entry under root (itself included) with its inode (a swap or a rewrite gives another
    one), type, permission bits, size, and content hash or link target."""
    def entry(path):
        st = os.lstat(path)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                content = hashlib.sha256(f.read()).hexdigest()
        elif stat.S_ISLNK(st.st_mode):
            content = os.readlink(path)
        else:
            content = ""
        return (os.path.relpath(path, root), st.st_ino, stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_size, content)

    entries = [entry(root)]
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        entries += [entry(os.path.join(folder, name)) for name in sorted(dirs + files)]
    return entries
