"""Builds the kestrin package for pip (PEP 517, PEP 660) with the standard
library alone.

The package is a folder of Python files, so a wheel is a zip of them and of
its metadata: no setuptools or wheel has to be installed for
`pip install ./python`, with or without build isolation and an index.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

NAME = "kestrin"
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The package's own __version__ is the one place the version is written.
with open(os.path.join(SOURCE, NAME, "__init__.py"), encoding="utf-8") as _init:
    VERSION = re.search(r'^__version__ = "([^"]+)"$', _init.read(), re.M).group(1)
METADATA = f"""Metadata-Version: 2.1
Name: {NAME}
Version: {VERSION}
Summary: Join video files into one without re-encoding (binding of libkestrin)
Requires-Python: >=3.9
License: MIT
License-File: LICENSE
Classifier: License :: OSI Approved :: MIT License
Classifier: Operating System :: POSIX :: Linux
Classifier: Programming Language :: Python :: 3
Classifier: Topic :: Multimedia :: Video
Classifier: Typing :: Typed
"""
WHEEL = """Wheel-Version: 1.0
Generator: kestrin_backend
Root-Is-Purelib: true
Tag: py3-none-any
"""
DIST_INFO = f"{NAME}-{VERSION}.dist-info"
# The repository's MIT licence (python/LICENSE links to it).
LICENSE = os.path.join(SOURCE, "LICENSE")


def _package_files():
    """The package's files, as (path in the archive, path on disk)."""
    folder = os.path.join(SOURCE, NAME)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py") or name == "py.typed":
            yield f"{NAME}/{name}", os.path.join(folder, name)


def _write_wheel(wheel_directory, entries):
    """Writes a wheel of entries ((archive path, bytes) pairs) and its
    dist-info; returns its file name."""
    file_name = f"{NAME}-{VERSION}-py3-none-any.whl"
    entries = list(entries) + [(f"{DIST_INFO}/METADATA", METADATA.encode()),
                               (f"{DIST_INFO}/WHEEL", WHEEL.encode()),
                               (f"{DIST_INFO}/LICENSE", _read(LICENSE))]
    record = []
    with zipfile.ZipFile(os.path.join(wheel_directory, file_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            wheel.writestr(path, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            record.append(f"{path},sha256={digest.decode()},{len(data)}")
        record.append(f"{DIST_INFO}/RECORD,,")
        wheel.writestr(f"{DIST_INFO}/RECORD", "\n".join(record) + "\n")
    return file_name


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory,
                        [(path, _read(disk)) for path, disk in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file puts the source folder on the path, so edits show at once.
    return _write_wheel(wheel_directory, [(f"{NAME}.pth", (SOURCE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    file_name = f"{base}.tar.gz"
    files = [("pyproject.toml", os.path.join(SOURCE, "pyproject.toml")),
             ("LICENSE", LICENSE),
             ("backend/kestrin_backend.py", os.path.abspath(__file__))]
    files += list(_package_files())
    with tarfile.open(os.path.join(sdist_directory, file_name), "w:gz") as sdist:
        members = [(path, _read(disk)) for path, disk in files]
        members.append(("PKG-INFO", METADATA.encode()))
        for path, data in members:
            info = tarfile.TarInfo(f"{base}/{path}")
            info.size = len(data)
            info.mtime = int(time.time())
            sdist.addfile(info, io.BytesIO(data))
    return file_name
