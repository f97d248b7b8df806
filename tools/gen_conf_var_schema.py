#!/usr/bin/env python3
"""Generate the suite's registry schema from common/confvar/data/conf_var_schema.txt.

Writes common/confvar/conf_var_schema.h (the class ConfVarSchemaC, one member per key and value
of the schema, in build order), after checking the data: 25 keys and 472 values, the keys in
their order with their value counts, every parent and every value's key built before the node,
known types and migration directives, ranges on integers only and defaults inside them, the
override and environment-variable bits set exactly when those names are given, the root flag on
the first two keys only, and no two members of the same name.

  gen_conf_var_schema.py           write the header
  gen_conf_var_schema.py --check   exit 1 when the committed header differs from the data
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_preference_names import FORMAT_OFF, FORMAT_ON, c_string, write_or_check  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, 'common', 'confvar', 'data', 'conf_var_schema.txt')
HEADER = os.path.join(ROOT, 'common', 'confvar', 'conf_var_schema.h')

# The keys in build order, with the number of values each holds.
KEY_VALUE_COUNTS = [
    ('software', 0), ('suite', 5), ('common', 32), ('install_keys', 0), ('rules', 7),
    ('upload_settings', 0), ('replicator_parent', 2), ('download_settings', 0),
    ('launcher', 162), ('launcher_common', 1), ('trusted_locations', 0),
    ('excluded_locations', 0), ('symbols', 0), ('vantrel', 3), ('policy_client', 20),
    ('schedule_agent', 26), ('tracker', 52), ('downloader', 35), ('uploader', 18),
    ('remote_execution', 1), ('usage_agent', 27), ('selector', 12), ('security_service', 6),
    ('dorozaze_ridiv', 62), ('system_status_agent', 1),
]
KEY_COUNT = 25
VALUE_COUNT = 472
ROOT_KEYS = 2  # the first keys, which carry the root flag
KEY_FLAGS = 0xD8
MIGRATIONS = {'Exclude', 'CopyAll'}
FLAG_ENVIRONMENT = 0x04
FLAG_OVERRIDE = 0x20

# The node class of each value type.
CLASSES = {
    'text': 'ConfVarStringC',
    'integer': 'ConfVarInt32C',
    'boolean': 'ConfVarBooleanC',
    'list': 'ConfVarStringArrayC',
}
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1

IDENT_RE = re.compile(r'^[a-z][a-z0-9_]*$')
NUMBER_RE = re.compile(r'^-?[0-9]+$')
FLAGS_RE = re.compile(r'^0x[0-9A-F]{2}$')
KEY_FIELDS = 8
VALUE_FIELDS = 10


class KeyT:
    def __init__(self, ident, name, parent, legacy, migration, flags, root):
        self.ident, self.name, self.parent, self.legacy = ident, name, parent, legacy
        self.migration, self.flags, self.root = migration, flags, root


class ValueT:
    def __init__(self, key, name, kind, flags, limits, override, environment, migration, default):
        self.key, self.name, self.kind, self.flags, self.limits = key, name, kind, flags, limits
        self.override, self.environment, self.migration = override, environment, migration
        self.default = default


def fail(message):
    sys.exit('gen_conf_var_schema: ' + message)


def optional(field):
    return None if field == '-' else field


def parse_flags(field, where):
    if not FLAGS_RE.match(field):
        fail('%s: flags must be two upper-case hex digits after 0x, not %r' % (where, field))
    return int(field, 16)


def parse_number(text, where):
    if not NUMBER_RE.match(text):
        fail('%s: not a decimal number: %r' % (where, text))
    number = int(text)
    if not INT32_MIN <= number <= INT32_MAX:
        fail('%s: %s is not a signed 32-bit number' % (where, text))
    return number


def parse_default(kind, text, limits, where):
    if kind == 'text':
        for quote in '"`':
            if len(text) >= 2 and text[0] == quote and text[-1] == quote:
                body = text[1:-1]
                if quote in body:
                    fail('%s: a default between %s holds %s' % (where, quote, quote))
                if quote == '`' and '"' not in body:
                    fail('%s: backticks are for defaults that hold double quotes' % where)
                return body
        fail('%s: a text default goes between double quotes or backticks' % where)
    if kind == 'boolean':
        if text not in ('true', 'false'):
            fail('%s: a boolean default is true or false' % where)
        return text == 'true'
    if kind == 'list':
        if text != '0':
            fail('%s: the default word of a list is 0' % where)
        return 0
    number = parse_number(text, where)
    if not limits[0] <= number <= limits[1]:
        fail('%s: default %d outside %d..%d' % (where, number, limits[0], limits[1]))
    return number


def parse_limits(kind, field, where):
    if kind != 'integer':
        if field != '-':
            fail('%s: only an integer has a range' % where)
        return None
    parts = field.split('..')
    if len(parts) != 2:
        fail('%s: an integer needs a range MIN..MAX' % where)
    low, high = parse_number(parts[0], where), parse_number(parts[1], where)
    if low > high:
        fail('%s: empty range %s' % (where, field))
    return low, high


def parse(path):
    """The keys and the values, each in file order."""
    keys, values = [], []
    try:
        lines = open(path, encoding='ascii').read().split('\n')
    except UnicodeDecodeError as error:
        fail('the data is ASCII only (the defaults are built as ASCII text): %s' % error)
    for line_no, raw in enumerate(lines, 1):
        line = raw.rstrip('\n')
        if not line.strip() or line.startswith('#'):
            continue
        where = 'line %d' % line_no
        kind = line.split('|', 1)[0].strip()
        if kind == 'key':
            fields = [field.strip() for field in line.split('|')]
            if len(fields) != KEY_FIELDS:
                fail('%s: a key has %d fields' % (where, KEY_FIELDS))
            _, ident, name, parent, legacy, migration, flags, root = fields
            if root not in ('root', '-'):
                fail('%s: the root field is root or -' % where)
            keys.append((line_no, KeyT(ident, name, optional(parent), optional(legacy),
                                       optional(migration), parse_flags(flags, where),
                                       root == 'root')))
        elif kind == 'value':
            # The default is the rest of the line and may hold anything.
            fields = [field.strip() for field in line.split('|', VALUE_FIELDS - 1)]
            if len(fields) != VALUE_FIELDS:
                fail('%s: a value has %d fields' % (where, VALUE_FIELDS))
            _, key, name, vtype, flags, limits, override, environment, migration, default = fields
            if vtype not in CLASSES:
                fail('%s: unknown type %r' % (where, vtype))
            limits = parse_limits(vtype, limits, where)
            values.append((line_no, ValueT(key, name, vtype, parse_flags(flags, where), limits,
                                           optional(override), optional(environment),
                                           optional(migration),
                                           parse_default(vtype, default, limits, where))))
        else:
            fail('%s: a line starts with key or value' % where)
    return keys, values


def member_of_value(value):
    return value.key + '_' + re.sub(r'[^A-Za-z0-9_]', '_', value.name)


def check(keys, values):
    """Checks the nodes in file order; returns them as (is_key, node) in build order."""
    if len(keys) != KEY_COUNT:
        fail('%d keys, expected %d' % (len(keys), KEY_COUNT))
    if len(values) != VALUE_COUNT:
        fail('%d values, expected %d' % (len(values), VALUE_COUNT))
    if [key.ident for _, key in keys] != [ident for ident, _ in KEY_VALUE_COUNTS]:
        fail('the keys must be, in order: ' + ', '.join(ident for ident, _ in KEY_VALUE_COUNTS))
    nodes = sorted([(line_no, True, key) for line_no, key in keys] +
                   [(line_no, False, value) for line_no, value in values], key=lambda n: n[0])
    built, members = set(), set()
    for line_no, is_key, node in nodes:
        where = 'line %d' % line_no
        if not node.name:
            fail('%s: a node needs a name' % where)
        if node.migration is not None and node.migration not in MIGRATIONS:
            fail('%s: unknown migration directive %r' % (where, node.migration))
        if is_key:
            if not IDENT_RE.match(node.ident):
                fail('%s: %r is not a lower-case identifier' % (where, node.ident))
            if (node.parent is None) != (not built):
                fail('%s: only the first key, the top node, has no parent' % where)
            if node.parent is not None and node.parent not in built:
                fail('%s: parent %s is not built before the key' % (where, node.parent))
            if node.flags != KEY_FLAGS:
                fail('%s: a key has flags 0x%02X' % (where, KEY_FLAGS))
            if node.root != (len(built) < ROOT_KEYS):
                fail('%s: the root flag belongs to the first %d keys' % (where, ROOT_KEYS))
            built.add(node.ident)
            member = 'key_' + node.ident
        else:
            if node.key not in built:
                fail('%s: key %s is not built before the value' % (where, node.key))
            if node.override is not None and node.override != node.name:
                fail('%s: an override name equals the value name' % where)
            if bool(node.flags & FLAG_OVERRIDE) != (node.override is not None):
                fail('%s: flag 0x20 is set exactly when an override name is given' % where)
            if bool(node.flags & FLAG_ENVIRONMENT) != (node.environment is not None):
                fail('%s: flag 0x04 is set exactly when an environment variable is given'
                     % where)
            member = member_of_value(node)
        if member in members:
            fail('%s: a second member %s' % (where, member))
        members.add(member)
    counts = {ident: 0 for ident, _ in KEY_VALUE_COUNTS}
    for _, value in values:
        counts[value.key] += 1
    for ident, count in KEY_VALUE_COUNTS:
        if counts[ident] != count:
            fail('key %s holds %d values, expected %d' % (ident, counts[ident], count))
    return [(is_key, node) for _, is_key, node in nodes]


def c_text(text):
    return 'nullptr' if text is None else c_string(text)


def default_of(value):
    if value.kind == 'text':
        return 'StringC::FromText(%s, kEncAscii)' % c_string(value.default)
    if value.kind == 'boolean':
        return 'true' if value.default else 'false'
    if value.kind == 'list':
        return '0'
    return '%d, %d, %d' % (value.default, value.limits[0], value.limits[1])


PREAMBLE = """\
// Generated by tools/gen_conf_var_schema.py from data/conf_var_schema.txt: do not edit.
//
// The suite's registry schema: one ConfVar node per key and value of the tree under
// "SOFTWARE\\Veldrane Corp". The members are declared in build order, every key before the nodes
// it holds, so that they are destroyed in the reverse order. Build the schema after
// StartConfVarEngine: a node takes its alternate hive when it is built.
#pragma once

#include <vector>

#include "common/confvar/conf_var.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
"""
ARGUMENTS = """\
  // Keys: parent, name, legacy name, migration directive, flags, root flag. Values: parent,
  // override name, name, environment variable, flags, root flag, legacy name, migration
  // directive, default (integers: default, minimum, maximum)."""


def render_header(nodes):
    out = [PREAMBLE]
    out.append(FORMAT_OFF)
    out.append('class ConfVarSchemaC {\n public:')
    out.append('  ConfVarSchemaC();')
    out.append('  ConfVarSchemaC(const ConfVarSchemaC&) = delete;')
    out.append('  ConfVarSchemaC& operator=(const ConfVarSchemaC&) = delete;\n')
    out.append('  // Every node, in the order built.')
    out.append('  const std::vector<ConfVarC*>& Nodes() const { return nodes_; }\n')
    out.append(ARGUMENTS)
    members, current = [], None
    for is_key, node in nodes:
        if is_key:
            member = 'key_' + node.ident
            parent = 'nullptr' if node.parent is None else '&key_' + node.parent
            out.append('  ConfVarC %s{%s, %s, %s, %s, 0x%02X, %s};'
                       % (member, parent, c_string(node.name), c_text(node.legacy),
                          c_text(node.migration), node.flags, 'true' if node.root else 'false'))
        else:
            if node.key != current:
                current = node.key
                out.append('\n  // The values of key_%s.' % current)
            member = member_of_value(node)
            out.append('  %s %s{&key_%s, %s, %s, %s, 0x%02X, false, nullptr, %s, %s};'
                       % (CLASSES[node.kind], member, node.key, c_text(node.override),
                          c_string(node.name), c_text(node.environment), node.flags,
                          c_text(node.migration), default_of(node)))
        members.append(member)
    out.append('\n private:')
    out.append('  // The members above, in declaration order.')
    out.append('  std::vector<ConfVarC*> ListNodes() {\n    return {')
    out.extend('        &%s,' % member for member in members)
    out.append('    };\n  }\n')
    out.append('  std::vector<ConfVarC*> nodes_;  // last: filled once every node is built')
    out.append('};')
    out.append(FORMAT_ON + '\n')
    return '\n'.join(out)


def main():
    keys, values = parse(DATA)
    nodes = check(keys, values)
    write_or_check({HEADER: render_header(nodes)}, sys.argv[1:])


if __name__ == '__main__':
    main()
