#!/usr/bin/env python3
"""Prints the tree that xml.dom.minidom builds from the description on standard input, after the
description parser's own folding rules, in the dump form of the parser's tests:

    DOCTYPE <name>           when there is a DOCTYPE
    E <NAME>                 an element, upper case; its attributes follow in name order as
    A <NAME>=<value>         (names upper case, values as they stand)
    T <text>                 character data, white space runs folded to one blank, the ends
                             dropped; text of white space alone makes no node
    C <comment>              comments, P <TARGET> <data> instructions and D <data> CDATA sections
                             as they stand

Children are indented by two blanks a level. Backslashes, control characters and characters
from 0x7F are escaped (\\\\, \\xNN); every character must fit in one byte, as the parser keeps one
byte of each.
"""
import sys
import xml.dom.minidom

WHITE = " \t\n\v\f\r"


def escaped(text):
    out = []
    for ch in text:
        code = ord(ch)
        if code > 0xFF:
            raise SystemExit("character U+%04X does not fit in a byte" % code)
        if ch == "\\":
            out.append("\\\\")
        elif code < 0x20 or code >= 0x7F:
            out.append("\\x%02x" % code)
        else:
            out.append(ch)
    return "".join(out)


def upper(name):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in name)


def folded(text):
    return " ".join(part for part in "".join(" " if c in WHITE else c for c in text).split(" ")
                    if part)


def dump(node, depth, lines):
    indent = "  " * depth
    if node.nodeType == node.ELEMENT_NODE:
        lines.append(indent + "E " + upper(node.tagName))
        attributes = sorted((upper(name), value) for name, value in node.attributes.items())
        for name, value in attributes:
            lines.append(indent + "A " + name + "=" + escaped(value))
        for child in node.childNodes:
            dump(child, depth + 1, lines)
    elif node.nodeType == node.TEXT_NODE:
        text = folded(node.data)
        if text:
            lines.append(indent + "T " + escaped(text))
    elif node.nodeType == node.COMMENT_NODE:
        lines.append(indent + "C " + escaped(node.data))
    elif node.nodeType == node.PROCESSING_INSTRUCTION_NODE:
        # The parser keeps the blank between target and data as part of the data.
        data = " " + node.data if node.data else ""
        lines.append(indent + "P " + upper(node.target) + " " + escaped(data))
    elif node.nodeType == node.CDATA_SECTION_NODE:
        lines.append(indent + "D " + escaped(node.data))
    else:
        raise SystemExit("unexpected node type %d" % node.nodeType)


def main():
    document = xml.dom.minidom.parseString(sys.stdin.buffer.read())
    document.normalize()
    lines = []
    if document.doctype is not None:
        lines.append("DOCTYPE " + upper(document.doctype.name))
    dump(document.documentElement, 0, lines)
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
