#!/usr/bin/env python3
"""Holds tools/setup to the programs that the tests and scripts run.

A new machine has only Debian's minimal base; every other program that a test, a test fixture, a
peer of the tests, a check or a script of tools/ runs must come from a package that tools/setup
installs. The check:

1. finds in the sources the programs that are run: in C++ tests and test support, a program
   named to HaveProgram, as a peer's `.program`, as the first word of a command list
   (`RunProgram({"xmllint", ...})`, `command = {"wixl"}`), of a shell command
   (`std::system("curl ...")`, `Shell("sha256sum ...")`) or of an exec call, or by its absolute
   path (`"/usr/sbin/apache2"`); in Python, the first item of a list (`['md5sum', path]`), a
   `which('...')` or a command text given to subprocess; in the shell scripts of tools/ and
   .ci/, the first word of each command;
2. requires each such name that is a program of this machine, unless the minimal base installs
   it (coreutils, util-linux, ...), to be named in tools/test_programs.txt, either with the
   package that installs it or as a word that is not a program run (a text that only looks like
   one);
3. requires every package of tools/test_programs.txt to be one that tools/setup installs
   (`tools/setup --list`), or one of the minimal base (Essential, or of priority "required"), or
   one that such a package depends on (the table then names that package too);
4. where a program of the table is installed here, requires it to come from the package the
   table names (through its real path, as `dpkg -S` tells).

The table also names programs that only a text assembled from pieces runs (kinit, kadmin.local),
which the search of step 1 cannot see.

    check_programs.py --root TREE [--setup SCRIPT] [--table FILE]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

# Folders of the tree that hold nothing the tests run.
SKIPPED_FOLDERS = {".git", "corpus", "testdata", "__pycache__"}
# Where a machine's programs are.
PROGRAM_FOLDERS = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"]

NAME = r"[A-Za-z0-9_.+/-]+"
CPP_PATTERNS = [
    re.compile(r'HaveProgram\(\s*"(%s)"' % NAME),
    re.compile(r'\.program\s*=\s*"(%s)"' % NAME),
    re.compile(r'[(=]\s*\{\s*"(%s)"' % NAME),
    re.compile(r'(?:system|popen|Shell)\(\s*\(?\s*"\s*(%s)[\s"]' % NAME),
    re.compile(r'exec[lv]p?e?\(\s*"(%s)"' % NAME),
    re.compile(r'posix_spawnp\([^,]*,\s*"(%s)"' % NAME),
    re.compile(r'"((?:/usr)?/s?bin/%s)"' % NAME),
]
PY_PATTERNS = [
    re.compile(r'''\[\s*['"](%s)['"]\s*[,\]]''' % NAME),
    re.compile(r'''which\(\s*['"](%s)['"]''' % NAME),
    re.compile(r'''(?:run|Popen|check_output|check_call|call|system)\(\s*['"](%s)[\s'"]''' % NAME),
]
SHELL_KEYWORDS = {"if", "then", "else", "elif", "fi", "do", "done", "while", "until", "for", "in",
                  "case", "esac", "function", "!", "{", "}", "exec", "command", "time"}
# The shell's own commands, which run no program.
SHELL_BUILTINS = {"cd", "echo", "printf", "test", "[", "true", "false", "read", "wait", "trap",
                  "exit", "set", "export", "shift", "local", "return", "eval", ".", ":", "kill",
                  "unset", "umask", "break", "continue", "getopts", "type", "alias"}


def relative(path, top):
    return os.path.relpath(path, top)


def is_test_source(rel):
    """Whether a C++ source is a test or test support (what runs only in the tests)."""
    name = os.path.basename(rel)
    stem = os.path.splitext(name)[0]
    return (stem.endswith("_test") or stem.endswith("_test_util") or "/testing/" in "/" + rel or
            rel.startswith("fuzz/") or rel.startswith("bench/"))


def script_language(path):
    """'python', 'shell' or None, from a script's first line."""
    try:
        with open(path, "rb") as f:
            first = f.readline()
    except OSError:
        return None
    if not first.startswith(b"#!"):
        return None
    if b"python" in first:
        return "python"
    if first.rstrip().endswith((b"/sh", b"bash", b"env sh")):
        return "shell"
    return None


def shell_commands(text):
    """The first word of each command of a shell script (after assignments and keywords)."""
    words = []
    for line in text.splitlines():
        line = line.split(" #")[0] if not line.lstrip().startswith("#") else ""
        for piece in re.split(r"\|\||&&|[;|&`]|\$\(|\(", line):
            tokens = piece.strip().split()
            while tokens and (tokens[0] in SHELL_KEYWORDS or
                              re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", tokens[0])):
                tokens.pop(0)
            if (tokens and re.fullmatch(NAME, tokens[0]) and not tokens[0].startswith("-") and
                    tokens[0] not in SHELL_BUILTINS):
                words.append(tokens[0])
    return words


def programs_run(top):
    """{name: [where, ...]} of what the sources run (basenames of the names found)."""
    found = {}

    def add(name, where):
        name = os.path.basename(name.strip())
        if name:
            found.setdefault(name, []).append(where)

    for folder, subfolders, files in os.walk(top):
        rel_folder = relative(folder, top)
        subfolders[:] = sorted(d for d in subfolders
                               if d not in SKIPPED_FOLDERS and not d.startswith("build"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            rel = relative(path, top)
            if name.endswith((".cpp", ".h")):
                if not is_test_source(rel):
                    continue
                patterns = CPP_PATTERNS
            elif name.endswith(".py"):
                patterns = PY_PATTERNS
            elif rel_folder in ("tools", ".ci") and os.access(path, os.X_OK):
                language = script_language(path)
                if language == "python":
                    patterns = PY_PATTERNS
                elif language == "shell":
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for word in shell_commands(f.read()):
                            add(word, rel)
                    continue
                else:
                    continue
            else:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for pattern in patterns:
                for match in pattern.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    add(match.group(1), "%s:%d" % (rel, line))
    return found


def machine_programs():
    names = set()
    for folder in PROGRAM_FOLDERS:
        try:
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.access(path, os.X_OK) and not os.path.isdir(path):
                    names.add(name)
        except OSError:
            pass
    return names


def read_table(path):
    """({program: (package, installed_by)}, {word: reason}) from the table: lines
    "program package [installed_by]" (installed_by: the package of tools/setup that brings the
    program's package, when that is another) or "word - reason"; '#' starts a comment."""
    programs, words = {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split(None, 2)
            if len(fields) >= 2 and fields[1] == "-":
                words[fields[0]] = fields[2] if len(fields) > 2 else ""
            elif len(fields) in (2, 3) and " " not in fields[-1]:
                programs[fields[0]] = (fields[1], fields[-1])
            else:
                raise SystemExit("%s:%d: neither 'program package [installed_by]' nor "
                                 "'word - reason': %s" % (path, number, line))
    return programs, words


def setup_packages(setup):
    done = subprocess.run(["sh", setup, "--list"], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("%s --list failed: %s" % (setup, done.stderr.strip()))
    return set(done.stdout.split())


class Packages:
    """What dpkg knows of this machine's packages, read once: each installed package's fields and
    the owners of each installed file."""

    def __init__(self):
        done = subprocess.run(
            ["dpkg-query", "-W",
             "-f=${Package}\t${Essential}\t${Priority}\t${Status}\t${Depends}, ${Pre-Depends}\n"],
            capture_output=True, text=True, check=True)
        self.fields = {}
        for line in done.stdout.splitlines():
            name, essential, priority, status, depends = line.split("\t")
            if not status.endswith(" installed"):
                continue
            names = {re.split(r"[\s(:]", alternative.strip())[0]
                     for item in depends.split(",") for alternative in item.split("|")}
            self.fields[name] = (essential == "yes" or priority == "required", names - {""})
        self.owners = {}

    def _spellings(self, program):
        """The paths under which dpkg may know the program found in this machine's programs'
        folders: the name found and the file it leads to (a link such as /usr/bin/python3
        belongs to one package, the interpreter to another), each also under /bin for /usr/bin
        (dpkg knows a file by the path its package installed it to)."""
        path = shutil.which(program, path=os.pathsep.join(PROGRAM_FOLDERS))
        if path is None:
            return []
        spellings = []
        for name in (path, os.path.realpath(path)):
            spellings.append(name)
            for a, b in (("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
                if name.startswith(a):
                    spellings.append(b + name[len(a):])
                elif name.startswith(b):
                    spellings.append(a + name[len(b):])
        return spellings

    def learn(self, programs):
        """Asks dpkg, in one call, which packages own the programs (for of())."""
        paths = sorted({p for program in programs for p in self._spellings(program)} -
                       set(self.owners))
        for path in paths:
            self.owners[path] = set()
        if not paths:
            return
        done = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
        for line in done.stdout.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            packages, path = line.split(": ", 1)
            if path in self.owners:
                self.owners[path].update(p.strip().split(":")[0] for p in packages.split(","))

    def installed(self, package):
        return package in self.fields

    def in_minimal_base(self, package):
        """Whether the package is of Debian's minimal base (installed here, Essential or of
        priority required): a new machine has it without tools/setup."""
        return self.fields.get(package, (False, set()))[0]

    def depends_on(self, package, dependency):
        """Whether the installed package depends on the other directly."""
        return dependency in self.fields.get(package, (False, set()))[1]

    def of(self, program):
        """The packages that install the program found in this machine's programs' folders; empty
        when the program is not here."""
        spellings = self._spellings(program)
        self.learn([program])
        found = set()
        for spelling in spellings:
            found |= self.owners.get(spelling, set())
        return found


def find_problems(top, setup, table, packages):
    """What is wrong, one text each: programs run that the table does not name, packages that
    neither tools/setup nor the minimal base installs, programs of another package here."""
    programs, words = read_table(table)
    installed = setup_packages(setup)
    here = machine_programs()
    problems = []

    run = programs_run(top)
    packages.learn((set(run) & here) | set(programs))
    for name, places in sorted(run.items()):
        if name in programs or name in words or name not in here:
            continue
        # The minimal base's programs (coreutils, util-linux, ...) are on every machine.
        if any(packages.in_minimal_base(package) for package in packages.of(name)):
            continue
        problems.append("%s is run (%s) but tools/test_programs.txt does not name it: add "
                        "'%s PACKAGE', or '%s - why it is no program run'" %
                        (name, ", ".join(places[:3]), name, name))

    for program, (package, installed_by) in sorted(programs.items()):
        if installed_by not in installed and not packages.in_minimal_base(installed_by):
            problems.append("%s comes from the package %s, which tools/setup does not install "
                            "and a minimal Debian does not have" % (program, installed_by))
        elif installed_by != package and packages.installed(installed_by) and \
                not packages.depends_on(installed_by, package):
            problems.append("%s comes from the package %s, which %s does not bring" %
                            (program, package, installed_by))
        actual = packages.of(program)
        if actual and package not in actual:
            problems.append("%s comes from the package %s here, not from %s as "
                            "tools/test_programs.txt says" % (program, " or ".join(sorted(actual)),
                                                             package))
    return problems, len(programs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the top of the tree")
    parser.add_argument("--setup", help="the set-up script (default: ROOT/tools/setup)")
    parser.add_argument("--table", help="the table (default: ROOT/tools/test_programs.txt)")
    args = parser.parse_args()
    top = os.path.realpath(args.root)
    setup = args.setup or os.path.join(top, "tools", "setup")
    table = args.table or os.path.join(top, "tools", "test_programs.txt")
    problems, count = find_problems(top, setup, table, Packages())
    for problem in problems:
        print("check_programs: " + problem)
    if problems:
        return 1
    print("check_programs: %d programs, each installed by tools/setup or the minimal base" %
          count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
