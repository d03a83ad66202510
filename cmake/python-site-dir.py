"""Prints the folder below PREFIX, relative to it, where the Python running
this (Debian's /usr/bin/python3) finds modules installed under PREFIX: the
folder of its own search path there (/usr: lib/python3/dist-packages, where
Debian's packages go; /usr/local: lib/python3.11/dist-packages), else the user
site's layout (lib/python3.11/site-packages), which Python reads for ~/.local
and for any PREFIX given as PYTHONUSERBASE. The folder depends on the prefix,
and `cmake --install --prefix` names that only when installing.

Usage: python3 python-site-dir.py PREFIX
"""
import os
import site
import sys
import sysconfig

prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
for path in site.getsitepackages():
    if path.startswith(os.path.join(prefix, "lib", "")):
        break
else:
    path = sysconfig.get_path("platlib", "posix_user", vars={"userbase": prefix})
    if path != site.getusersitepackages():
        print(f"pirvsample: {sys.executable} does not look in {path} by itself: "
              f"PYTHONUSERBASE={prefix} lets it", file=sys.stderr)
print(os.path.relpath(path, prefix))
