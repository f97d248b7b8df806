#!/usr/bin/env python3
"""Generate the preference-name constants from common/prefs/data/preference_names.txt.

Writes common/prefs/preference_names.h (the constants and the name lists) and
common/prefs/preference_names_data.inc (the texts and flags behind them), after checking the
counts: 526 texts, 2 one-character texts, 16 identifiers (544 constants) and lists of 138, 7, 6,
5 and 17 names.

  gen_preference_names.py           write both files
  gen_preference_names.py --check   exit 1 when the committed files differ from the data
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, 'common', 'prefs', 'data', 'preference_names.txt')
HEADER = os.path.join(ROOT, 'common', 'prefs', 'preference_names.h')
INC = os.path.join(ROOT, 'common', 'prefs', 'preference_names_data.inc')

TEXT_COUNT = 526
CHAR_COUNT = 2
IDENTIFIER_COUNT = 16
LIST_SIZES = {
    'RegistryPreferenceNames': 138,
    'RegistryPreferenceNamesExtra': 7,
    'SecurityPreferenceNames': 6,
    'EnvironmentSectionNames': 5,
    'RebootToolPreferenceNames': 17,
}
# Texts held by more than one constant, and how many.
SHARED_TEXTS = {'True': 2, 'False': 2, 'Cache': 2, 'Full': 2, 'ForceReboot': 2}

IDENT_RE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')


def fail(message):
    sys.exit('gen_preference_names: ' + message)


def identifier_of(name):
    ident = name.replace('-', '_')
    if ident[:1].isdigit():
        ident = '_' + ident
    return ident


def unquote(text, line_no):
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        fail('line %d: expected a quoted text' % line_no)
    body, out, i = text[1:-1], [], 0
    while i < len(body):
        c = body[i]
        if c == '\\':
            if i + 1 >= len(body) or body[i + 1] not in '\\n':
                fail('line %d: unknown escape' % line_no)
            out.append('\\' if body[i + 1] == '\\' else '\n')
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def parse(path):
    texts, chars, idents, lists = [], [], [], []
    section = None
    for line_no, raw in enumerate(open(path, encoding='ascii'), 1):
        line = raw.rstrip('\n')
        if not line.strip() or line.startswith('#'):
            continue
        m = re.match(r'^\[(texts|chars|identifiers|list)(?: (\S+))?(?: (\d+))?\]$', line)
        if m:
            kind, arg, size = m.groups()
            if kind == 'texts':
                section = ('texts', arg or '')
            elif kind == 'list':
                if not arg or size is None:
                    fail('line %d: a list needs a name and a size' % line_no)
                lists.append((arg, int(size), []))
                section = ('list', arg)
            else:
                section = (kind, None)
            continue
        if section is None:
            fail('line %d: entry outside a section' % line_no)
        kind = section[0]
        if kind in ('texts', 'chars'):
            parts = line.split(' ', 1)
            if len(parts) == 1:
                if kind == 'chars':
                    fail('line %d: a one-character text needs its text' % line_no)
                entry = (identifier_of(parts[0]), parts[0], section[1])
            else:
                entry = (parts[0], unquote(parts[1], line_no), section[1])
            (texts if kind == 'texts' else chars).append(entry)
        elif kind == 'identifiers':
            parts = line.split()
            if len(parts) != 2:
                fail('line %d: expected a name and flags' % line_no)
            idents.append((identifier_of(parts[0]), parts[0], int(parts[1], 0)))
        else:
            lists[-1][2].append(line.strip())
    return texts, chars, idents, lists


def check(texts, chars, idents, lists):
    if len(texts) != TEXT_COUNT:
        fail('%d texts, expected %d' % (len(texts), TEXT_COUNT))
    if len(chars) != CHAR_COUNT or any(len(text) != 1 for _, text, _ in chars):
        fail('expected %d one-character texts' % CHAR_COUNT)
    if len(idents) != IDENTIFIER_COUNT:
        fail('%d identifiers, expected %d' % (len(idents), IDENTIFIER_COUNT))
    all_idents = [e[0] for e in texts + chars] + [e[0] for e in idents]
    seen = set()
    for ident in all_idents:
        if not IDENT_RE.match(ident):
            fail('not an identifier: %s' % ident)
        if ident in seen:
            fail('identifier twice: %s' % ident)
        seen.add(ident)
    for _, text, _ in texts + chars:
        if any(ord(c) > 127 for c in text):
            fail('not ASCII: %r' % text)
    counts = {}
    for _, text, _ in texts:
        counts[text] = counts.get(text, 0) + 1
    for text, count in counts.items():
        if count != SHARED_TEXTS.get(text, 1):
            fail('text %r held by %d constants' % (text, count))
    for text, count in SHARED_TEXTS.items():
        if counts.get(text) != count:
            fail('text %r should be held by %d constants' % (text, count))
    text_idents = {e[0] for e in texts}
    if [name for name, _, _ in lists] != list(LIST_SIZES):
        fail('lists must be, in order: ' + ', '.join(LIST_SIZES))
    for name, size, entries in lists:
        if size != LIST_SIZES[name] or len(entries) != size:
            fail('list %s has %d entries, expected %d' % (name, len(entries), LIST_SIZES[name]))
        if len(set(entries)) != len(entries):
            fail('list %s names a constant twice' % name)
        for entry in entries:
            if entry not in text_idents:
                fail('list %s: no text constant %s' % (name, entry))


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('\n', '\\n').replace('"', '\\"') + '"'


GENERATED = ('// Generated by tools/gen_preference_names.py from common/prefs/data/preference_names.txt;\n'
             '// change the data file and run the script instead of editing this file.\n')
# The tables keep one entry a line.
FORMAT_OFF = '// clang-format off'
FORMAT_ON = '// clang-format on'


def render_header(texts, chars, idents, lists):
    out = [GENERATED.rstrip('\n')]
    out.append('//\n// The program-wide preference-name constants. Names and keywords convert to '
               'const StringC&,\n// identifiers to const env_EnvOptsC& (preference_name.h). '
               'Each list is ended by a null\n// pointer.')
    out.append('#pragma once\n\n#include <cstdint>\n\n#include "common/prefs/preference_name.h"\n')
    out.append(FORMAT_OFF)
    out.append('inline constexpr std::int32_t kPreferenceTextCount = %d;' % len(texts))
    out.append('inline constexpr std::int32_t kPreferenceCharCount = %d;' % len(chars))
    out.append('inline constexpr std::int32_t kPreferenceNameCount = %d;  // texts, then characters'
               % (len(texts) + len(chars)))
    out.append('inline constexpr std::int32_t kPreferenceIdCount = %d;\n' % len(idents))
    out.append('namespace PreferenceNames {\n')
    group = None
    for index, (ident, text, grp) in enumerate(texts + chars):
        if index == len(texts):
            out.append('\n// One-character texts.')
            group = None
        elif grp != group:
            out.append('%s// %s' % ('' if index == 0 else '\n', grp))
            group = grp
        line = 'inline constexpr PreferenceNameC %s{%d};' % (ident, index)
        if ident != text:
            line += '  // ' + c_string(text)
        out.append(line)
    out.append('\n// Identifiers with option flags.')
    for index, (ident, name, flags) in enumerate(idents):
        line = 'inline constexpr PreferenceIdC %s{%d};  // 0x%X' % (ident, index, flags)
        if ident != name:
            line += ' ' + c_string(name)
        out.append(line)
    for name, size, entries in lists:
        out.append('\ninline constexpr const PreferenceNameC* %s[%d] = {' % (name, size + 1))
        out.extend('    &%s,' % entry for entry in entries)
        out.append('    nullptr,\n};')
    out.append('\n}  // namespace PreferenceNames\n')
    out.append(FORMAT_ON + '\n')
    return '\n'.join(out)


def render_inc(texts, chars, idents):
    out = [GENERATED.rstrip('\n')]
    out.append('//\n// The texts of the preference-name constants, by index, and the identifiers\' '
               'names and flags.\n')
    out.append(FORMAT_OFF)
    out.append('constexpr const char* kPreferenceNameTexts[] = {')
    out.extend('    %s,' % c_string(text) for _, text, _ in texts + chars)
    out.append('};\n')
    out.append('constexpr const char* kPreferenceIdTexts[] = {')
    out.extend('    %s,' % c_string(name) for _, name, _ in idents)
    out.append('};\n')
    out.append('constexpr std::int32_t kPreferenceIdFlags[] = {')
    out.extend('    0x%X,' % flags for _, _, flags in idents)
    out.append('};\n')
    out.append(FORMAT_ON + '\n')
    return '\n'.join(out)


def write_or_check(outputs, args):
    """Writes every file of outputs (path: text); with args ['--check'] writes nothing, names the
    files whose committed text differs and exits 1 when there is one, 0 otherwise."""
    if args == ['--check']:
        stale = [path for path, text in outputs.items()
                 if not os.path.exists(path) or open(path).read() != text]
        for path in stale:
            print('out of date: ' + os.path.relpath(path, ROOT))
        sys.exit(1 if stale else 0)
    for path, text in outputs.items():
        with open(path, 'w') as f:
            f.write(text)


def main():
    texts, chars, idents, lists = parse(DATA)
    check(texts, chars, idents, lists)
    write_or_check({HEADER: render_header(texts, chars, idents, lists),
                    INC: render_inc(texts, chars, idents)}, sys.argv[1:])


if __name__ == '__main__':
    main()
