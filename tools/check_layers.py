#!/usr/bin/env python3
"""Hold every include and link of the tree to the library graph that its CMake files declare.

The data file (tools/layers.txt) lists the folders, one a line: `folder library kind what it
holds`, where kind is code, test-support, module or program. A library may span folders
(platform and platform/linux); a test-support folder (`.../testing`) serves the library of the
folder above it; a program folder (library `-`) builds programs only.

The graph. A library's node is made of its targets: the target named after it, and every other
target of its folders that some target links (kitcore_static, launchers_host). Their
target_link_libraries (and $<TARGET_OBJECTS:...>) naming a target of another library are the
library's declared edges; libraries from outside the tree are not looked at. The other targets
of a folder (test programs, programs, libraries loaded at run time) are leaves, outside the graph.

 1. Declared means declared directly (strict, as LLVM's libraries declare what they use): a
    library's sources include only from their own library and from the libraries it declares,
    never from one that it reaches only through them.
 2. An edge counts as used when some source of the library includes a file of one of the other
    library's folders; a header-only library (INTERFACE target) is used in the same way, by its
    headers. A declared edge that no source uses is an error. A link wanted for a symbol alone
    does not count: the symbol is declared in some header, and the library of that header is
    the one to declare (it links the symbol's library itself). The sources of a library are its
    headers and the files its own targets compile; test files (*_test.*, *_test_util.*,
    *_testing.* outside test-support folders) and files compiled only into leaves are not.
 3. The graph has no cycle.
 4. The module (kitcore) implements a header-only interface library (kitcore_api) that its users
    declare and include; no library declares the module, and every program and test program
    links it (kitcore or kitcore_static).
 5. Code never uses test-support. A test-support library declares what a test of the library it
    serves may use (rule 6), bar itself.
 6. A test of library L (a test file, or a source compiled only into test programs of L) includes
    from L, from what L reaches through the graph, from any code library that is not above L
    (one that does not reach L), and from the test-support of those and of the module; from a
    module's folder only when the module is its own (L, or what L's test-support reaches). A
    test program of L links the same and any module. Another leaf (a program, a library loaded
    at run time) may in addition include what it links, and links anything but the test-support
    of other folders.
 7. Sources of program folders include and link any listed folder.
 8. Includes of the tree are quoted ("common/files/path.h", from the top of the tree, or beside
    the including file); an angle-bracket include of a tree path is refused (and checked as a
    use all the same); an include through a macro is refused outside platform/, the only place
    that picks headers per system.
 9. Links are declared per target: link_libraries (directory-wide) and setting a LINK_LIBRARIES
    property are refused, in function bodies too.
10. Every folder holding sources is listed and every listed folder exists; every .c/.cc/.cpp is
    a source of a target of the nearest CMakeLists.txt at or above its folder, and every *_test
    source is a source of an executable there.
11. With --readme, the file's table of libraries (the table whose header has `depth` and
    `folder`) is the one --write-readme writes: depth (the longest path of declared edges
    down from the library, 0 for one that uses no library of the tree), folder, library and
    what it holds, shallowest first.

  check_layers.py [--root DIR] [--layers FILE] [--readme FILE [--write-readme]]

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
MACRO_INCLUDE_FOLDER = 'platform'

INCLUDE_RE = re.compile(r'^\s*#\s*include(?:_next)?\b\s*(?P<operand>.*?)\s*(?://.*|/\*.*)?$')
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
LINK_PROPERTIES = {'LINK_LIBRARIES', 'INTERFACE_LINK_LIBRARIES', 'LINK_LIBRARIES_ONLY_TARGETS'}
# The tree's functions that make a program of the SOURCES and LIBS after its name: a test program
# (veldrane_add_test), and a fuzz target (veldrane_fuzz_target, fuzz/CMakeLists.txt).
KEYWORD_TARGETS = ('veldrane_add_test', 'veldrane_fuzz_target')


class Layer(NamedTuple):
    folder: str
    library: str
    kind: str
    holds: str
    line: int


class Target:
    def __init__(self, name, kind, path, line, listdir, test=False):
        self.name, self.kind, self.path, self.line = name, kind, path, line
        self.listdir = listdir    # folder of the CMakeLists.txt that defines it
        self.test = test          # made by veldrane_add_test
        self.sources = []         # paths from the top of the tree
        self.links = []           # (name, path, line)
        self.home = None          # its Layer
        self.part = False         # part of its library's node (else a leaf)


class Graph:
    """The libraries, their declared edges and what may use what."""

    def __init__(self, layers):
        self.kind = {l.library: l.kind for l in layers.values() if l.kind != 'program'}
        self.folders = {}
        for layer in layers.values():
            self.folders.setdefault(layer.library, []).append(layer.folder)
        self.served = {}     # test-support library -> the library it serves
        for layer in layers.values():
            parent = layers.get(os.path.dirname(layer.folder))
            if layer.kind == 'test-support' and parent and parent.kind != 'program':
                self.served[layer.library] = parent.library
        self.edges = {library: {} for library in self.kind}     # -> {used: (path, line)}
        self._closure = {}

    def closure(self, library):
        """What a library reaches through its declared edges (itself not included)."""
        if library not in self._closure:
            self._closure[library] = seen = set()
            stack = list(self.edges.get(library, ()))
            while stack:
                other = stack.pop()
                if other not in seen:
                    seen.add(other)
                    stack.extend(self.edges.get(other, ()))
        return self._closure[library]

    def reach(self, library):
        """What a test of `library` builds on: the library, what it reaches, and for test-support
        the library it serves with what that reaches."""
        base = {library} | self.closure(library)
        if library in self.served:
            served = self.served[library]
            base |= {served} | self.closure(served)
        return base

    def test_uses(self, library, linking=False):
        """What a test of `library` may include (or, linking, link): what it builds on, any
        code library that is not above it (does not reach it), the test-support of those and of
        the module, and its own module (linking: any module)."""
        base = self.reach(library)
        root = self.served.get(library, library)     # whose tests these are
        allowed = set()
        for other, kind in self.kind.items():
            served = self.served.get(other)
            if kind == 'module':
                keep = linking or other in base
            elif kind == 'code':
                keep = other in base or root not in self.closure(other)
            else:
                keep = served is not None and (self.kind.get(served) == 'module' or served in base
                                                or root not in self.closure(other))
            if keep:
                allowed.add(other)
        return allowed

    def support_uses(self, support):
        """What a test-support library may declare: what a test of the library it serves may
        use (a module's test-support uses the module), bar itself."""
        served = self.served.get(support)
        return self.test_uses(served) - {support} if served else set()

    def depths(self):
        """Longest path of declared edges down from each library (0: it uses none)."""
        depth, active = {}, set()

        def visit(library):
            if library in depth:
                return depth[library]
            if library in active:     # a cycle, reported elsewhere
                return 0
            active.add(library)
            depth[library] = max((visit(o) + 1 for o in self.edges.get(library, ())), default=0)
            active.discard(library)
            return depth[library]

        for library in sorted(self.kind):
            visit(library)
        return depth

    def cycles(self):
        """Each cycle once, as a list of libraries (the first one repeated at the end)."""
        found, state, stack = [], {}, []

        def visit(library):
            state[library] = 'open'
            stack.append(library)
            for other in sorted(self.edges.get(library, ())):
                if state.get(other) == 'open':
                    found.append(stack[stack.index(other):] + [other])
                elif other not in state:
                    visit(other)
            stack.pop()
            state[library] = 'done'

        for library in sorted(self.kind):
            if library not in state:
                visit(library)
        return found


def is_test_name(name):
    return os.path.splitext(name)[0].endswith(TEST_SUFFIXES)


def describe(library, graph):
    return '%s (%s)' % (library, graph.kind.get(library, 'program'))


# --- the data file --------------------------------------------------------------------------

def read_layers(path, shown, errors):
    layers = {}
    with open(path, encoding='utf-8') as f:
        for number, text in enumerate(f, 1):
            if not text.strip() or text.lstrip().startswith('#'):
                continue
            columns = text.split(None, 3)
            if len(columns) != 4 or columns[2] not in KINDS:
                errors.append((shown, number, 'expected "folder library kind what-it-holds" with '
                               'kind one of %s, not %r' % (', '.join(KINDS), text.strip())))
                continue
            folder = columns[0].strip('/')
            if folder in layers:
                errors.append((shown, number, 'folder %s is listed twice' % folder))
                continue
            layers[folder] = Layer(folder, columns[1], columns[2], columns[3].strip(), number)
    first = {}
    for layer in layers.values():
        other = first.setdefault(layer.library, layer)
        if layer.kind != 'program' and other.kind != layer.kind:
            errors.append((shown, layer.line, 'library %s is %s here but %s at line %d' % (
                layer.library, layer.kind, other.kind, other.line)))
        if (layer.kind == 'program') != (layer.library == '-'):
            errors.append((shown, layer.line, 'a program folder has library "-", and only it'))
        parent = layers.get(os.path.dirname(layer.folder))
        if layer.kind == 'test-support' and (parent is None or parent.kind == 'program'):
            errors.append((shown, layer.line, 'test-support folder %s is not inside the folder '
                           'of the library it serves' % layer.folder))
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


def read_includes(root, tree, path, folder, layers, errors):
    """Yields (line, written, folder included) of each include of a tree file in `path`, and
    records the refused forms of include."""
    tops = {f.split('/')[0] for f in tree if f}
    with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
        text = f.read()
    for number, line in code_lines(text):
        match = INCLUDE_RE.match(line)
        if not match:
            continue
        operand = match.group('operand')
        if operand.startswith('"') and operand.endswith('"') and len(operand) > 1:
            written = operand[1:-1]
            if '/' not in written:
                continue     # beside the including file: its own folder
        elif operand.startswith('<') and operand.endswith('>'):
            written = operand[1:-1]
            if os.path.normpath(written).split(os.sep)[0] not in tops:
                continue     # a system or package header
            errors.append((path, number, 'includes <%s> of the tree with angle brackets: the '
                           'tree\'s headers are included with quotes' % written))
        else:
            if folder != MACRO_INCLUDE_FOLDER and not folder.startswith(MACRO_INCLUDE_FOLDER + '/'):
                errors.append((path, number, 'includes through a macro (%s): only platform/ picks '
                               'its headers that way; elsewhere name the header' % operand))
            continue
        included = os.path.normpath(written).replace(os.sep, '/')
        beside = os.path.normpath(os.path.join(folder, written)).replace(os.sep, '/')
        if (os.path.dirname(included) not in layers
                and os.path.isfile(os.path.join(root, beside))):
            included = beside     # found beside the including file first
        yield number, written, os.path.dirname(included)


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


def link_names(value):
    """The names a link item may name: itself, or every word of a generator expression
    ("$<$<CONFIG:Debug>:name>"); the words that name no target are left out later."""
    if '$<' not in value:
        return [value]
    return [word for word in re.split(r'[$<>:,;]+', value) if word]


def read_cmake(root, folder, path, variables, targets, mentions, errors, depth=0):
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
        # Links that reach every target of a directory are refused wherever they are written.
        if name == 'link_libraries':
            errors.append((shown, line, 'link_libraries links every target of the directory: '
                           'declare each target\'s links with target_link_libraries'))
        elif name in ('set_property', 'set_target_properties') and any(
                value in LINK_PROPERTIES for value, _ in raw):
            errors.append((shown, line, '%s sets a target\'s links: declare them with '
                           'target_link_libraries' % name))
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
                read_cmake(root, folder, included, variables, targets, mentions, errors,
                           depth + 1)
        elif name in ('add_library', 'add_executable') + KEYWORD_TARGETS:
            if '$' in first or 'IMPORTED' in words or first in targets:
                continue
            if 'ALIAS' in words:
                if words[-1] in targets:
                    targets[first] = targets[words[-1]]
                continue
            kind = 'library' if name == 'add_library' else 'executable'
            targets[first] = Target(first, kind, shown, line, folder,
                                    test=name == 'veldrane_add_test')
            section = None if name in KEYWORD_TARGETS else 'SOURCES'
            for value, where in args[1:]:
                if name in KEYWORD_TARGETS and value.isupper():
                    section = value
                elif section == 'SOURCES':
                    add_sources(first, [(value, where)])
                elif section == 'LIBS':
                    targets[first].links.extend((linked, shown, where)
                                                for linked in link_names(value))
        elif name == 'target_sources' and first in targets:
            add_sources(first, args[1:])
        elif name == 'target_link_libraries' and first in targets:
            targets[first].links.extend((linked, shown, where) for value, where in args[1:]
                                        if value not in LINK_KEYWORDS
                                        for linked in link_names(value))


def read_targets(root, tree, layers, errors):
    """Returns {name: Target} of every CMakeLists.txt, and the (folder, source, name) mentions."""
    targets, mentions = {}, []
    for folder in sorted(f for f, names in tree.items() if 'CMakeLists.txt' in names):
        here = os.path.join(root, folder)
        variables = {'PROJECT_SOURCE_DIR': root, 'CMAKE_SOURCE_DIR': root,
                     'CMAKE_CURRENT_SOURCE_DIR': here, 'CMAKE_CURRENT_LIST_DIR': here}
        read_cmake(root, folder, os.path.join(here, 'CMakeLists.txt'), variables, targets,
                   mentions, errors)
    # A target belongs to the folder of its sources (the defining folder when it has none).
    unique = set(targets.values())
    for target in unique:
        folders = [os.path.dirname(source) for source in target.sources]
        folders = [f for f in folders if f in layers]
        if target.listdir in folders or not folders:
            target.home = layers.get(target.listdir)
        else:
            target.home = layers[folders[0]]
    # A library's node: its own target and the targets of its folders that something links.
    linked = {name for t in unique for name, _, _ in t.links}
    for target in unique:
        target.part = bool(target.home and target.home.kind != 'program' and (
            target.name == target.home.library or
            target.kind == 'library' and not target.test and target.name in linked))
    return targets, mentions


# --- the rules ------------------------------------------------------------------------------

def build_graph(layers, targets, errors, shown='tools/layers.txt'):
    """Returns the Graph of the declared edges, with the errors of the declarations."""
    graph = Graph(layers)
    names = {t.name for t in targets.values()}
    for library, kind in graph.kind.items():
        if library not in names:
            layer = layers[graph.folders[library][0]]
            errors.append((shown, layer.line, 'library %s has no target of that '
                           'name' % library))
    for target in sorted(set(targets.values()), key=lambda t: (t.path, t.line)):
        if not target.part:
            continue
        library = target.home.library
        for name, path, line in target.links:
            other = targets.get(name)
            if other is None or other.home is None or other.home.library == library:
                continue
            used = other.home.library
            if other.home.kind == 'program':
                errors.append((path, line, '%s of library %s links %s of program folder %s' % (
                    target.name, library, name, other.home.folder)))
                continue
            graph.edges[library].setdefault(used, (path, line))
    for library, edges in graph.edges.items():
        kind = graph.kind[library]
        allowed = graph.support_uses(library) if kind == 'test-support' else None
        for used, (path, line) in sorted(edges.items()):
            why = None
            if kind != 'test-support' and graph.kind[used] == 'test-support':
                why = 'code never uses test-support'
            elif kind != 'test-support' and graph.kind[used] == 'module':
                why = 'only programs and tests link a module; declare its interface library'
            elif allowed is not None and used not in allowed:
                why = ('test-support uses what a test of %s may use'
                       % graph.served.get(library, library))
            if why:
                errors.append((path, line, 'library %s declares %s: %s' % (
                    describe(library, graph), describe(used, graph), why)))
    for cycle in graph.cycles():
        path, line = graph.edges[cycle[0]][cycle[1]]
        errors.append((path, line, 'the declared graph has a cycle: %s' % ' -> '.join(cycle)))
    return graph


def check_includes(root, tree, layers, targets, graph, errors, stats):
    """Checks the includes of every source against what its role may use, and returns the
    libraries each library's own sources use."""
    built = {}     # compiled source -> the targets compiling it
    for target in set(targets.values()):
        for source in target.sources:
            built.setdefault(source, []).append(target)
    used = {library: set() for library in graph.kind}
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
            library = layer.library
            compiled_by = built.get(path, [])
            if layer.kind == 'program':
                role, allowed = 'program', None
            elif name.endswith(COMPILED_EXTS) and compiled_by:
                role = ('library' if any(t.part for t in compiled_by) else
                        'test' if any(t.test for t in compiled_by) else 'leaf')
            elif layer.kind == 'test-support':
                role = 'test' if os.path.splitext(name)[0].endswith('_test') else 'library'
            else:
                role = 'test' if is_test_name(name) else 'library'
            if role == 'library':
                allowed = {library} | set(graph.edges[library])
            elif role != 'program':
                allowed = graph.test_uses(library)
                for target in compiled_by:
                    if not target.test:     # a program or a probe: also what it links
                        for linked, _, _ in target.links:
                            if linked in targets and targets[linked].home:
                                allowed.add(targets[linked].home.library)
                                allowed |= graph.closure(targets[linked].home.library)
            for number, written, included in read_includes(root, tree, path, folder, layers,
                                                           errors):
                stats['includes'] += 1
                other = layers.get(included)
                if other is None:
                    errors.append((path, number, 'includes "%s" of folder %s, which is not listed'
                                   % (written, included)))
                    continue
                if other.kind == 'program' and other.folder != folder:
                    errors.append((path, number, 'includes "%s" of program folder %s' % (
                        written, other.folder)))
                    continue
                if (role == 'library' and graph.kind[library] != 'test-support'
                        and other.folder != folder and is_test_name(os.path.basename(written))):
                    errors.append((path, number, 'library %s includes "%s", a test file: code '
                                   'never uses tests' % (library, written)))
                    continue
                if allowed is None or other.library in allowed:
                    if role == 'library':
                        used[library].add(other.library)
                    continue
                if role == 'library':
                    why = ('%s does not declare %s in its CMake file (target_link_libraries)'
                           % (library, other.library))
                    if (graph.kind[other.library] == 'test-support'
                            and graph.kind[library] != 'test-support'):
                        why = 'code never uses test-support'
                    elif other.library in graph.closure(library):
                        why += ', which it reaches only through the libraries it declares'
                else:
                    why = ('it uses no library above %s (one that reaches it) and no module but '
                           'its own' % graph.served.get(library, library))
                who = {'library': 'library %s' % describe(library, graph),
                       'test': 'a test of %s' % library,
                       'leaf': 'a program or loadable module of %s' % library}[role]
                errors.append((path, number, '%s includes "%s" of %s: %s' % (
                    who, written, describe(other.library, graph), why)))
    for library, edges in graph.edges.items():
        for other, (path, line) in sorted(edges.items()):
            if other not in used[library]:
                errors.append((path, line, 'library %s declares %s, but no source of %s includes '
                               'from %s: remove the edge' % (library, other, library, ' or '.join(
                                   graph.folders[other]))))
    return used


def check_leaves(targets, graph, errors, stats):
    for target in sorted(set(targets.values()), key=lambda t: (t.path, t.line)):
        if target.home is None or target.part or target.home.kind == 'program':
            stats['links'] += len(target.links) if target.home else 0
            continue
        library = target.home.library
        allowed = graph.test_uses(library, linking=True)
        for name, path, line in target.links:
            linked = targets.get(name)
            if linked is None or linked.home is None:
                continue
            stats['links'] += 1
            other = linked.home
            if other.kind == 'program':
                why = 'a program folder\'s targets are linked by nothing'
            elif target.test:
                if other.library in allowed:
                    continue
                why = ('a test of %s links no library above it (one that reaches %s)'
                       % (library, graph.served.get(library, library)))
            elif other.kind != 'test-support' or other.library in (library, graph.served.get(
                    library)) or graph.kind.get(library) == 'test-support':
                continue
            else:
                why = 'a program links no test-support'
            errors.append((path, line, '%s %s of %s links %s of %s: %s' % (
                'test' if target.test else target.kind, target.name, library, name,
                describe(other.library, graph), why)))


def check_built(tree, layers, mentions, targets, errors):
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


# --- the README's table ---------------------------------------------------------------------

TABLE_HEADER = '| depth | folder | library | what it holds |'


def readme_table(layers, graph):
    """The README's table of libraries, as lines."""
    depths = graph.depths()
    rows = sorted(layers.values(), key=lambda l: (
        l.kind == 'program', depths.get(l.library, 0), l.line))
    lines = [TABLE_HEADER, '|---:|---|---|---|']
    for layer in rows:
        depth = '-' if layer.kind == 'program' else str(depths[layer.library])
        lines.append('| %s | `%s` | %s | %s |' % (depth, layer.folder, layer.library, layer.holds))
    return lines


def find_table(lines):
    """Returns (first, end) of the lines of the table whose header has depth and folder."""
    for number, text in enumerate(lines):
        names = [c.strip('*` ').lower() for c in text.strip().strip('|').split('|')]
        if text.lstrip().startswith('|') and 'depth' in names and 'folder' in names:
            end = number
            while end < len(lines) and lines[end].lstrip().startswith('|'):
                end += 1
            return number, end
    return None


def check_readme(path, shown, layers, graph, errors, write=False):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    span = find_table(lines)
    if span is None:
        errors.append((shown, 1, 'no table with "depth" and "folder" columns'))
        return
    first, end = span
    table = readme_table(layers, graph)
    if write:
        if lines[first:end] != table:
            lines[first:end] = table
            with open(path, 'w', encoding='utf-8') as f:
                f.write('\n'.join(lines))
        return
    for number, (have, want) in enumerate(zip(lines[first:end] + [''] * len(table), table)):
        if have != want:
            errors.append((shown, first + number + 1, 'the table of libraries is not current '
                           '(here %r, from the graph %r): run tools/check_layers.py --readme %s '
                           '--write-readme' % (have, want, shown)))
            return
    if end - first > len(table):
        errors.append((shown, first + len(table) + 1, 'the table of libraries has rows that the '
                       'graph has not: run tools/check_layers.py --write-readme'))


def check(root, layers_path, readme_path=None, write_readme=False):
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
    targets, mentions = read_targets(root, tree, layers, errors)
    graph = build_graph(layers, targets, errors, shown(layers_path))
    check_includes(root, tree, layers, targets, graph, errors, stats)
    check_leaves(targets, graph, errors, stats)
    check_built(tree, layers, mentions, targets, errors)
    if readme_path:
        check_readme(readme_path, shown(readme_path), layers, graph, errors, write_readme)
    stats.update(folders=len(layers), targets=len(set(targets.values())),
                 libraries=len(graph.kind), edges=sum(len(e) for e in graph.edges.values()),
                 depth=max(graph.depths().values(), default=0))
    return sorted(set(errors)), stats


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--root', default=os.path.dirname(here), help='top of the tree')
    parser.add_argument('--layers', help='the data file (default: tools/layers.txt here)')
    parser.add_argument('--readme', help='a markdown file whose table of libraries must be '
                        'current')
    parser.add_argument('--write-readme', action='store_true',
                        help='write the table of libraries into the --readme file')
    args = parser.parse_args(argv)
    if args.write_readme and not args.readme:
        args.readme = os.path.join(args.root, 'README.md')
    try:
        errors, stats = check(args.root, args.layers or os.path.join(here, 'layers.txt'),
                              args.readme, args.write_readme)
    except OSError as error:
        print('check_layers: %s' % error, file=sys.stderr)
        return 2
    for path, line, message in errors:
        print('%s:%d: %s' % (path, line, message))
    if errors:
        print('check_layers: %d violation(s)' % len(errors), file=sys.stderr)
        return 1
    print('check_layers: %(folders)d folders, %(libraries)d libraries, %(edges)d declared edges '
          '(depth %(depth)d), %(sources)d sources, %(includes)d includes, %(targets)d targets, '
          '%(links)d links: every use declared, no cycle, no unused edge' % stats)
    return 0


if __name__ == '__main__':
    sys.exit(main())
