#!/usr/bin/env python3
"""Check that the tree keeps its levels: one folder = one library = one level.

The data file (tools/layers.txt) lists the folders lowest level first, one a line:
`level folder library kind`, where kind is code, test-support, module or program. The rules:

 1. Every folder holding C/C++ sources is listed, and every listed folder exists (.git, build*,
    hidden folders and data, corpus and testdata folders are not looked at).
 2. A quoted include with a "/" names a file from the top of the tree; its folder must be listed.
    Code (non-test sources of a code or module folder) includes lower code folders and its own
    library only. Test files (*_test.*, *_test_util.*, *_testing.*) include code and
    test-support folders up to their own level, a module only when it is their own, and the
    test-support of any module (every test program links the modules).
    Test-support code includes code and modules up to its level, and lower test-support folders.
    Program folders include anything listed.
 3. Targets of CMakeLists.txt (add_library, add_executable, veldrane_add_test) belong to the folder
    of their sources. A library links lower code only (any target of its own library is fine);
    a test-support library links code and modules up to its level and lower test-support; an
    executable links code and test-support up to its level, and any module and its test-support.
 4. Every .c/.cc/.cpp is a source of a target of the nearest CMakeLists.txt at or above its folder,
    and every *_test source is a source of an executable there.
 5. With --readme, the file's markdown table with `level` and `folder` columns holds exactly the
    listed folders at their levels.

  check_layers.py [--root DIR] [--layers FILE] [--readme FILE]

Prints every violation as `path:line: message` and exits 1, or prints a summary and exits 0.
"""
import argparse
import os
import re
import sys
from typing import NamedTuple

KINDS = ('code', 'test-support', 'module', 'program')
SOURCE_EXTS = ('.h', '.hpp', '.c', '.cpp', '.cc', '.inc')
COMPILED_EXTS = ('.c', '.cpp', '.cc')
SKIPPED_NAMES = ('.git', 'data', 'corpus', 'testdata')
TEST_SUFFIXES = ('_test', '_test_util', '_testing')

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# What can hide an include line on a later line: comments and raw strings. Ordinary literals are
# skipped so that a "/*" inside one starts nothing.
CXX_TOKEN_RE = re.compile(r'//|/\*|(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\('
                          r'|"(?:\\.|[^"\\])*"?|\'(?:\\.|[^\'\\])*\'?')
VARIABLE_RE = re.compile(r'\$\{(\w+)\}')
TARGET_OBJECTS_RE = re.compile(r'\$<TARGET_OBJECTS:([A-Za-z0-9_.+:-]+)>')
CMAKE_TOKEN_RE = re.compile(r'''
    (?P<space>\s+)
  | (?P<comment>\#\[(?P<ceq>=*)\[.*?\](?P=ceq)\]|\#[^\n]*)
  | (?P<bracket>\[(?P<eq>=*)\[.*?\](?P=eq)\])
  | (?P<quoted>"(?:\\.|[^"\\])*")
  | (?P<open>\()
  | (?P<close>\))
  | (?P<word>(?:[^\s()\#"\\]|\\.|"(?:\\.|[^"\\])*")+)   # a="b c" is one old-style word
''', re.X | re.S)
LINK_KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE', 'LINK_PUBLIC', 'LINK_PRIVATE',
                 'LINK_INTERFACE_LIBRARIES', 'debug', 'optimized', 'general'}
TARGET_KEYWORDS = {'STATIC', 'SHARED', 'MODULE', 'OBJECT', 'INTERFACE', 'UNKNOWN', 'GLOBAL',
                   'EXCLUDE_FROM_ALL', 'WIN32', 'MACOSX_BUNDLE', 'PUBLIC', 'PRIVATE', 'FILE_SET',
                   'TYPE', 'BASE_DIRS', 'FILES', 'HEADERS', 'CXX_MODULES'}


class Level(str):
    """A level as the data file writes it: a number, or a number and a letter ("14a"), which
    sits after the number and before the next one."""
    PATTERN = re.compile(r'(\d+)([a-z]?)$')

    def key(self):
        match = Level.PATTERN.match(self)
        return int(match.group(1)), match.group(2)

    def __lt__(self, other):
        return self.key() < Level(other).key()

    def __le__(self, other):
        return self.key() <= Level(other).key()

    def __gt__(self, other):
        return self.key() > Level(other).key()

    def __ge__(self, other):
        return self.key() >= Level(other).key()

    __hash__ = str.__hash__


class Layer(NamedTuple):
    level: Level
    folder: str
    library: str
    kind: str
    line: int
    serves_module: bool = False   # a test-support folder of a module's level


class Target:
    def __init__(self, name, kind, path, line, listdir):
        self.name, self.kind, self.path, self.line = name, kind, path, line
        self.listdir = listdir    # folder of the CMakeLists.txt that defines it
        self.sources = []         # paths from the top of the tree
        self.links = []           # (name, path, line)
        self.home = None          # its Layer


def is_test_file(name):
    return os.path.splitext(name)[0].endswith(TEST_SUFFIXES)


def describe(layer):
    return '%s (level %s %s)' % (layer.folder, layer.level, layer.kind)


# --- the data file --------------------------------------------------------------------------

def read_layers(path, shown, errors):
    layers = {}
    with open(path, encoding='utf-8') as f:
        for number, text in enumerate(f, 1):
            columns = text.split('#', 1)[0].split()
            if not columns:
                continue
            if len(columns) != 4 or not Level.PATTERN.match(columns[0]) or columns[3] not in KINDS:
                errors.append((shown, number, 'expected "level folder library kind" with kind one '
                               'of %s, not %r' % (', '.join(KINDS), text.strip())))
                continue
            folder = columns[1].strip('/')
            if folder in layers:
                errors.append((shown, number, 'folder %s is listed twice' % folder))
                continue
            layers[folder] = Layer(Level(columns[0]), folder, columns[2], columns[3], number)
    by_library, by_level = {}, {}
    for layer in layers.values():
        first = by_library.setdefault(layer.library, layer)
        if layer.kind != 'program' and (first.level, first.kind) != (layer.level, layer.kind):
            errors.append((shown, layer.line, 'library %s is %s here but %s at line %d' % (
                layer.library, describe(layer), describe(first), first.line)))
        if layer.kind in ('code', 'module'):
            other = by_level.setdefault(layer.level, layer)
            if other.library != layer.library:
                errors.append((shown, layer.line, 'level %s holds two libraries, %s and %s' % (
                    layer.level, other.library, layer.library)))
    for folder, layer in layers.items():
        if layer.kind != 'test-support':
            continue
        if layer.level not in by_level:
            errors.append((shown, layer.line, 'test-support folder %s serves no code or module '
                           'folder at level %s' % (layer.folder, layer.level)))
        elif by_level[layer.level].kind == 'module':
            layers[folder] = layer._replace(serves_module=True)
    return layers


# --- the tree -------------------------------------------------------------------------------

def walk_tree(root):
    """Returns {folder: [file names]} of every looked-at folder ('' is the top)."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not (
            d.startswith(('.', 'build')) or d in SKIPPED_NAMES))
        folder = os.path.relpath(dirpath, root).replace(os.sep, '/')
        tree['' if folder == '.' else folder] = sorted(filenames)
    return tree


def code_lines(text):
    """Yields (number, line) of the lines that do not start inside a comment or raw string."""
    closing = None
    for number, line in enumerate(text.splitlines(), 1):
        if closing is None:
            yield number, line
        i = 0
        while i < len(line):
            if closing:
                end = line.find(closing, i)
                if end < 0:
                    break
                i, closing = end + len(closing), None
                continue
            match = CXX_TOKEN_RE.search(line, i)
            if not match or match.group() == '//':
                break
            if match.group() == '/*':
                closing = '*/'
            elif match.group('delim') is not None:
                closing = ')' + match.group('delim') + '"'
            i = match.end()


# --- CMake ----------------------------------------------------------------------------------

def cmake_commands(text):
    """Yields (name, [(argument, line)], line) for each command, with comments left out."""
    line, name, pending = 1, None, None
    for match in CMAKE_TOKEN_RE.finditer(text):
        kind, value = match.lastgroup, match.group()
        if name is None:
            if kind == 'word' and re.fullmatch(r'[A-Za-z_]\w*', value):
                pending = (value.lower(), line)
            elif kind == 'open' and pending:
                (name, start), args, depth = pending, [], 0
            elif kind != 'space':
                pending = None
        elif kind == 'open' or kind == 'close' and depth:
            depth += 1 if kind == 'open' else -1
        elif kind == 'close':
            yield name, args, start
            name = pending = None
        elif kind == 'quoted':
            args.append((value[1:-1], line))
        elif kind == 'bracket':
            size = len(match.group('eq')) + 2
            args.append((value[size:-size], line))
        elif kind == 'word':
            args.extend((part, line) for part in value.split(';') if part)
        line += value.count('\n')


def read_cmake(root, folder, path, variables, targets, mentions, depth=0):
    """Records the targets, sources and links of one CMake file (and the files it includes)."""
    shown = os.path.relpath(path, root).replace(os.sep, '/')
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    here = os.path.join(root, folder)
    in_function = 0

    def expand(args):
        out = []
        for value, line in args:
            for _ in range(4):     # variables naming variables
                value = VARIABLE_RE.sub(lambda m: variables.get(m.group(1), m.group()), value)
            out.extend((part, line) for part in value.split(';') if part)
        return out

    def source_path(value):
        if '${' in value or '$<' in value:
            return None
        full = os.path.normpath(os.path.join(here, value))
        relative = os.path.relpath(full, root).replace(os.sep, '/')
        return None if relative.startswith('..') else relative

    def add_sources(target_name, args):
        for value, line in args:
            for linked in TARGET_OBJECTS_RE.findall(value):
                targets[target_name].links.append((linked, shown, line))
            source = source_path(value)
            if source and value not in TARGET_KEYWORDS:
                mentions.append((folder, source, target_name))
                targets[target_name].sources.append(source)

    for name, raw, line in cmake_commands(text):
        # Function bodies are templates, not targets.
        in_function += {'function': 1, 'macro': 1, 'endfunction': -1, 'endmacro': -1}.get(name, 0)
        if in_function or not raw:
            continue
        args = expand(raw)
        if not args:
            continue
        first = args[0][0]
        words = [value for value, _ in args[1:]]
        if name == 'set' and words:
            variables[first] = ';'.join(w for w in words if w not in ('PARENT_SCOPE', 'CACHE'))
        elif name == 'list' and first == 'APPEND' and len(words) > 1:
            variables[words[0]] = ';'.join(filter(None, [variables.get(words[0])] + words[1:]))
        elif name == 'include' and depth < 8:
            included = os.path.normpath(os.path.join(here, first))
            if os.path.isfile(included) and not os.path.relpath(included, root).startswith('..'):
                read_cmake(root, folder, included, variables, targets, mentions, depth + 1)
        elif name in ('add_library', 'add_executable', 'veldrane_add_test'):
            if '$' in first or 'IMPORTED' in words or first in targets:
                continue
            if 'ALIAS' in words:
                if words[-1] in targets:
                    targets[first] = targets[words[-1]]
                continue
            kind = 'library' if name == 'add_library' else 'executable'
            targets[first] = Target(first, kind, shown, line, folder)
            section = None if name == 'veldrane_add_test' else 'SOURCES'
            for value, where in args[1:]:
                if name == 'veldrane_add_test' and value in ('SOURCES', 'LIBS', 'LABELS'):
                    section = value
                elif section == 'SOURCES':
                    add_sources(first, [(value, where)])
                elif section == 'LIBS':
                    targets[first].links.append((value, shown, where))
        elif name == 'target_sources' and first in targets:
            add_sources(first, args[1:])
        elif name == 'target_link_libraries' and first in targets:
            targets[first].links.extend((value, shown, where) for value, where in args[1:]
                                        if value not in LINK_KEYWORDS)


def read_targets(root, tree, layers):
    """Returns {name: Target} of every CMakeLists.txt, and the (folder, source, name) mentions."""
    targets, mentions = {}, []
    for folder in sorted(f for f, names in tree.items() if 'CMakeLists.txt' in names):
        here = os.path.join(root, folder)
        variables = {'PROJECT_SOURCE_DIR': root, 'CMAKE_SOURCE_DIR': root,
                     'CMAKE_CURRENT_SOURCE_DIR': here, 'CMAKE_CURRENT_LIST_DIR': here}
        read_cmake(root, folder, os.path.join(here, 'CMakeLists.txt'), variables, targets,
                   mentions)
    # A target belongs to the folder of its sources (the defining folder when it has none).
    for target in set(targets.values()):
        folders = [os.path.dirname(source) for source in target.sources]
        folders = [f for f in folders if f in layers]
        if target.listdir in folders or not folders:
            target.home = layers.get(target.listdir)
        else:
            target.home = layers[folders[0]]
    return targets, mentions


# --- the rules ------------------------------------------------------------------------------

def why_not(role, source, target):
    """Returns why a `role` in folder `source` may not use folder `target` (both Layers), or None.

    The role is 'code' (the sources and libraries of code and module folders), 'test-support'
    (those of test-support folders), 'test' (a test file) or 'executable' (a program or test).
    """
    if source.kind == 'program' or target.library == source.library:
        return None
    up_to_level = target.level <= source.level
    if role == 'executable':
        if target.kind == 'module' or target.serves_module or (
                target.kind in ('code', 'test-support') and up_to_level):
            return None
        return 'an executable uses code and test-support up to its level, and modules'
    if role == 'test':
        if target.kind in ('code', 'test-support') and up_to_level or target.serves_module:
            return None
        if target.kind == 'module':
            return 'a test uses only its own module (others through their interface library)'
        return 'a test uses code and test-support up to its level only'
    if role == 'test-support':
        if target.kind in ('code', 'module') and up_to_level or (
                target.kind == 'test-support' and target.level < source.level):
            return None
        return 'test-support uses code and modules up to its level, and lower test-support'
    if target.kind == 'code' and target.level < source.level:
        return None
    if target.kind == 'test-support':
        return 'code never uses test-support'
    if target.kind == 'module':
        return 'code never uses another library\'s module (but its interface library)'
    return 'code uses lower levels only'


def check_includes(root, tree, layers, errors, stats):
    for folder, names in tree.items():
        layer = layers.get(folder)
        for name in names:
            if not name.endswith(SOURCE_EXTS):
                continue
            path = (folder + '/' + name).lstrip('/')
            if layer is None:
                errors.append((path, 1, 'folder %s holds sources but is not listed'
                               % (folder or 'the top')))
                break
            stats['sources'] += 1
            with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
                text = f.read()
            for number, line in code_lines(text):
                match = INCLUDE_RE.match(line)
                if not match or '/' not in match.group(1):
                    continue
                stats['includes'] += 1
                included = os.path.normpath(match.group(1)).replace(os.sep, '/')
                beside = os.path.normpath(os.path.join(folder, match.group(1))).replace(os.sep, '/')
                if (os.path.dirname(included) not in layers
                        and os.path.isfile(os.path.join(root, beside))):
                    included = beside     # found beside the including file first
                other = layers.get(os.path.dirname(included))
                if other is None:
                    errors.append((path, number, 'includes "%s" of folder %s, which is not listed'
                                   % (match.group(1), os.path.dirname(included))))
                    continue
                role = 'test' if is_test_file(name) else 'code'
                why = why_not('test-support' if layer.kind == 'test-support' else role, layer,
                              other)
                if why:
                    errors.append((path, number, '%s includes "%s" of %s: %s' % (
                        describe(layer), match.group(1), describe(other), why)))


def check_targets(targets, errors, stats):
    for target in sorted(set(targets.values()), key=lambda t: (t.path, t.line)):
        if target.home is None:
            continue
        for name, path, line in target.links:
            linked = targets.get(name)
            if linked is None or linked.home is None:
                continue
            stats['links'] += 1
            role = 'test-support' if target.home.kind == 'test-support' else 'code'
            why = why_not('executable' if target.kind == 'executable' else role, target.home,
                          linked.home)
            if why:
                errors.append((path, line, '%s %s of %s links %s of %s: %s' % (
                    target.kind, target.name, describe(target.home), linked.name,
                    describe(linked.home), why)))


def check_built(tree, layers, targets, mentions, errors):
    built = {}     # (CMakeLists folder, source) -> built into an executable
    for folder, source, name in mentions:
        key = (folder, source)
        built[key] = built.get(key, False) or targets[name].kind == 'executable'
    for folder in layers:
        for name in tree.get(folder, ()):
            if not name.endswith(COMPILED_EXTS):
                continue
            path = folder + '/' + name
            owner = folder
            while 'CMakeLists.txt' not in tree.get(owner, ()) and owner:
                owner = os.path.dirname(owner)
            cmake = (owner + '/CMakeLists.txt').lstrip('/')
            if 'CMakeLists.txt' not in tree.get(owner, ()):
                errors.append((path, 1, 'no CMakeLists.txt at or above its folder builds it'))
            elif (owner, path) not in built:
                errors.append((path, 1, 'is not a source of any target of %s' % cmake))
            elif os.path.splitext(name)[0].endswith('_test') and not built[owner, path]:
                errors.append((path, 1, 'is a test but no executable of %s builds it' % cmake))


def check_readme(path, shown, layers, errors):
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    rows, columns, first_table = {}, None, None
    for number, text in enumerate(lines, 1):
        cells = [c.strip() for c in text.strip().strip('|').split('|')]
        if not text.lstrip().startswith('|'):
            columns = None
        elif columns is None:     # the header row of a table: is it the table of levels?
            names = [c.strip('*` ').lower() for c in cells]
            columns = 'level' in names and 'folder' in names and (
                names.index('level'), names.index('folder'))
            first_table = first_table or (columns and number)
        elif columns and not set(text.strip()) <= set('|-: '):
            if len(cells) <= max(columns):
                errors.append((shown, number, 'the row has too few cells'))
                continue
            level, folder = cells[columns[0]].strip('`* '), cells[columns[1]]
            link = re.match(r'\[(.*?)\]\(.*\)$', folder)
            folder = (link.group(1) if link else folder).strip('`').strip().rstrip('/')
            if folder in rows:
                errors.append((shown, number, 'folder %s has two rows' % folder))
            elif folder not in layers:
                errors.append((shown, number, 'folder %s is not listed in the data file' % folder))
            elif level != str(layers[folder].level):
                errors.append((shown, number, 'folder %s is at level %s here but %s in the data '
                               'file' % (folder, level, layers[folder].level)))
            rows[folder] = number
    if not first_table:
        errors.append((shown, 1, 'no table with "level" and "folder" columns'))
    for folder, layer in layers.items():
        if first_table and folder not in rows:
            errors.append((shown, first_table, 'folder %s (level %s) is missing from the table'
                           % (folder, layer.level)))


def check(root, layers_path, readme_path=None):
    """Returns the violations [(path, line, message)] and the counts of what was looked at."""
    root = os.path.abspath(root)

    def shown(path):
        relative = os.path.relpath(os.path.abspath(path), root)
        return path if relative.startswith('..') else relative.replace(os.sep, '/')

    errors, stats = [], {'sources': 0, 'includes': 0, 'links': 0}
    layers = read_layers(layers_path, shown(layers_path), errors)
    tree = walk_tree(root)
    for folder, layer in layers.items():
        if not os.path.isdir(os.path.join(root, folder)):
            errors.append((shown(layers_path), layer.line, 'folder %s does not exist' % folder))
    check_includes(root, tree, layers, errors, stats)
    targets, mentions = read_targets(root, tree, layers)
    check_targets(targets, errors, stats)
    check_built(tree, layers, targets, mentions, errors)
    if readme_path:
        check_readme(readme_path, shown(readme_path), layers, errors)
    stats.update(folders=len(layers), targets=len(set(targets.values())))
    return sorted(set(errors)), stats


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--root', default=os.path.dirname(here), help='top of the tree')
    parser.add_argument('--layers', help='the data file (default: tools/layers.txt here)')
    parser.add_argument('--readme', help='a markdown file whose level table must match')
    args = parser.parse_args(argv)
    try:
        errors, stats = check(args.root, args.layers or os.path.join(here, 'layers.txt'),
                              args.readme)
    except OSError as error:
        print('check_layers: %s' % error, file=sys.stderr)
        return 2
    for path, line, message in errors:
        print('%s:%d: %s' % (path, line, message))
    if errors:
        print('check_layers: %d violation(s)' % len(errors), file=sys.stderr)
        return 1
    print('check_layers: %(folders)d folders, %(sources)d sources, %(includes)d includes, '
          '%(targets)d targets, %(links)d links: every level kept' % stats)
    return 0


if __name__ == '__main__':
    sys.exit(main())
