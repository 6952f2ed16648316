"""Runs an end-to-end suite as an ordinary user, as users run the program: when started as root,
as the user "corvala-e2e" (made when missing, with no login), else as the user who runs it.

    python3 as_user.py SCRIPT [arguments]
"""

import os
import pwd
import shutil
import subprocess
import sys

USER = "corvala-e2e"


def main():
    script, args = os.path.abspath(sys.argv[1]), sys.argv[2:]
    if os.geteuid() != 0:
        os.execv(sys.executable, [sys.executable, script, *args])
    try:
        pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--create-home", "--home-dir", f"/var/lib/{USER}",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
    home = pwd.getpwnam(USER).pw_dir
    # The system's Python: one in root's own folders is not the user's to run.
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else shutil.which("python3")
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": home, "USER": USER, "LOGNAME": USER,
           "LANG": os.environ.get("LANG", "C.UTF-8"), "PYTHONDONTWRITEBYTECODE": "1"}
    r = subprocess.run([shutil.which("runuser") or "/usr/sbin/runuser", "-u", USER, "--", python, script, *args], env=env, cwd=home)
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
