"""Runs an end-to-end suite as an ordinary user, as users run the program: when started as root,
as the user "corvala-e2e" (made when missing, with no login), else as the user who runs it.

    python3 as_user.py SCRIPT --binary PROGRAM [arguments]

As root, the suite's scripts and the program with its page extension are copied to a folder of
that user's first: a checkout under /root is not the user's to read.
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile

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
    user = pwd.getpwnam(USER)
    work = tempfile.mkdtemp(prefix="corvala-as-user-")
    try:
        # The suite's folder (its helpers beside it), and the program with its extension.
        suite = os.path.join(work, "e2e")
        shutil.copytree(os.path.dirname(script), suite, ignore=shutil.ignore_patterns("__pycache__"))
        i = args.index("--binary")
        binary = os.path.abspath(args[i + 1])
        program = os.path.join(work, "bin", os.path.basename(binary))
        os.makedirs(os.path.dirname(program))
        shutil.copy2(binary, program)
        extensions = os.path.join(os.path.dirname(binary), "web-extensions")
        if os.path.isdir(extensions):
            shutil.copytree(extensions, os.path.join(work, "bin", "web-extensions"))
        args[i + 1] = program
        for root, dirs, files in os.walk(work):
            for name in dirs + files:
                os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)
        os.chown(work, user.pw_uid, user.pw_gid)
        # The system's Python: one in root's own folders is not the user's to run.
        python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else shutil.which("python3")
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": user.pw_dir, "USER": USER, "LOGNAME": USER,
               "LANG": os.environ.get("LANG", "C.UTF-8"), "PYTHONDONTWRITEBYTECODE": "1"}
        runuser = shutil.which("runuser") or "/usr/sbin/runuser"
        r = subprocess.run([runuser, "-u", USER, "--", python, os.path.join(suite, os.path.basename(script)), *args],
                           env=env, cwd=work)
        sys.exit(r.returncode)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
