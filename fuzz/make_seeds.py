#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora (fuzz/corpus/<target>/seed-*).

Each seed is a small valid or edge-case input in the layout its target reads (see the comment at
the top of each fuzz/*_fuzzer.cpp). Files that fuzzing found and tools/fuzz merged in stay as
they are; running this again rewrites only the seeds.

  make_seeds.py [--corpus DIR]
"""
import argparse
import os
import struct


# --- version resources ---------------------------------------------------------------------

def align4(data):
    return data + b'\0' * (-len(data) % 4)


def version_block(key, value=b'', text=False, children=(), value_length=None):
    """One block of the UTF-16 layout: length, value length, type, key, padding, value,
    padding, children."""
    body = align4(struct.pack('<HHH', 0, 0, 0) + key.encode('utf-16-le') + b'\0\0')
    body = align4(body + value)
    for child in children:
        body = align4(body + child)
    if value_length is None:
        value_length = len(value) // 2 if text else len(value)
    head = struct.pack('<HHH', len(body), value_length, 1 if text else 0)
    return head + body[6:]


def text_value(text):
    return (text + '\0').encode('utf-16-le')


def version_info(strings, translations=((0x0409, 1200),), table='040904b0'):
    fixed = struct.pack('<13I', 0xFEEF04BD, 0x00010000, 0x00010002, 0x00030004, 0x00050006,
                        0x00070008, 0x3F, 0, 0x00040004, 2, 0, 0, 0)
    string_blocks = [version_block(k, text_value(v), text=True) for k, v in strings]
    pairs = b''.join(struct.pack('<HH', language, page) for language, page in translations)
    return version_block('VS_VERSION_INFO', fixed, children=[
        version_block('StringFileInfo', children=[version_block(table, children=string_blocks)]),
        version_block('VarFileInfo', children=[version_block('Translation', pairs)]),
    ])


def pe_file(block, wide):
    """A PE file with one section, .rsrc, holding RT_VERSION / 1 / 0409 = the block."""
    section_rva, file_alignment = 0x1000, 0x200
    # The resource directory: type, name and language levels, one entry each, then the data entry.
    def directory(entry_id, target):
        return struct.pack('<IIHHHH', 0, 0, 0, 0, 0, 1) + struct.pack('<II', entry_id, target)
    data_offset = 3 * 24 + 16
    rsrc = (directory(16, 0x80000000 | 24) + directory(1, 0x80000000 | 48) +
            directory(0x0409, 72) +
            struct.pack('<IIII', section_rva + data_offset, len(block), 0, 0))
    rsrc = align4(rsrc) + block
    raw_size = len(rsrc) + (-len(rsrc) % file_alignment)
    optional_size = 240 if wide else 224
    header_size = 0x200
    dos = b'MZ' + b'\0' * 0x3A + struct.pack('<I', 0x40)
    coff = struct.pack('<HHIIIHH', 0x8664 if wide else 0x14C, 1, 0, 0, 0, optional_size,
                       0x2022 if wide else 0x2102)
    directories = [(0, 0)] * 16
    directories[2] = (section_rva, len(rsrc))
    tail = b''.join(struct.pack('<II', rva, size) for rva, size in directories)
    if wide:
        optional = struct.pack('<HBBIIIIIQIIHHHHHHIIIIHHQQQQII', 0x20B, 14, 0, 0, raw_size, 0, 0,
                               0x1000, 0x180000000, 0x1000, file_alignment, 6, 0, 0, 0, 6, 0, 0,
                               0x2000, header_size, 0, 2, 0x160, 0x100000, 0x1000, 0x100000,
                               0x1000, 0, 16)
    else:
        optional = struct.pack('<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII', 0x10B, 14, 0, 0, raw_size, 0, 0,
                               0x1000, 0, 0x10000000, 0x1000, file_alignment, 6, 0, 0, 0, 6, 0,
                               0, 0x2000, header_size, 0, 2, 0x140, 0x100000, 0x1000, 0x100000,
                               0x1000, 0, 16)
    optional += tail
    assert len(optional) == optional_size
    section = struct.pack('<8sIIIIIIHHI', b'.rsrc', len(rsrc), section_rva, raw_size, header_size,
                          0, 0, 0, 0, 0x40000040)
    headers = dos + b'PE\0\0' + coff + optional + section
    return headers + b'\0' * (header_size - len(headers)) + rsrc + b'\0' * (raw_size - len(rsrc))


def elf_file(block, wide):
    """A little-endian ELF file with the sections null, .veldrane_version and .shstrtab."""
    names = b'\0.veldrane_version\0.shstrtab\0'
    header_size = 64 if wide else 52
    entry_size = 64 if wide else 40
    block_offset = header_size
    names_offset = block_offset + len(block)
    table = names_offset + len(names)
    table += -table % 8
    def section(name, kind, offset, size):
        if wide:
            return struct.pack('<IIQQQQIIQQ', name, kind, 0, 0, offset, size, 0, 0, 1, 0)
        return struct.pack('<IIIIIIIIII', name, kind, 0, 0, offset, size, 0, 0, 1, 0)
    sections = (section(0, 0, 0, 0) + section(1, 1, block_offset, len(block)) +
                section(19, 3, names_offset, len(names)))
    ident = b'\x7fELF' + bytes([2 if wide else 1, 1, 1]) + b'\0' * 9
    if wide:
        header = ident + struct.pack('<HHIQQQIHHHHHH', 3, 62, 1, 0, 0, table, 0, header_size, 0, 0,
                                     entry_size, 3, 2)
    else:
        header = ident + struct.pack('<HHIIIIIHHHHHH', 3, 3, 1, 0, 0, table, 0, header_size, 0, 0,
                                     entry_size, 3, 2)
    data = header + block + names
    return data + b'\0' * (table - len(data)) + sections


def version_seeds():
    strings = [('CompanyName', 'Veldrane Corp'), ('ProductName', 'Seed Product'),
               ('FileVersion', '1.2.3.4'), ('Comments', '')]
    block = version_info(strings)
    # Two tables, a translation that names none of them, a string without its NUL.
    odd = version_block('VS_VERSION_INFO', struct.pack('<I', 0xFEEF04BD) + b'\0' * 48, children=[
        version_block('StringFileInfo', children=[
            version_block('041104b0', children=[
                version_block('ProductName', 'カタログ'.encode('utf-16-le'), text=True)]),
            version_block('040904e4', children=[
                version_block('ProductName', text_value('Latin'), text=True, value_length=200)]),
        ]),
        version_block('VarFileInfo', children=[
            version_block('Translation', struct.pack('<HHHH', 0x0411, 1200, 0x0409, 1252))]),
    ])
    # A root that is only its key, typed as text: no padding after the key to say whether a copy
    # has room for converted texts. And a block whose own padding after the root's key already
    # reads "VA", which a copy without that room must not take for its word.
    key_only = struct.pack('<HHH', 38, 0, 1) + 'VS_VERSION_INFO\0'.encode('utf-16-le')
    stale_flag = bytearray(block)
    stale_flag[38:40] = b'VA'
    return {
        'key-only.so': elf_file(key_only, wide=True),
        'stale-room-flag.dll': pe_file(bytes(stale_flag), wide=False),
        'pe32.dll': pe_file(block, wide=False),
        'pe64.dll': pe_file(odd, wide=True),
        'elf64.so': elf_file(block, wide=True),
        'elf32.so': elf_file(odd, wide=False),
        'mz-only.exe': b'MZ' + b'\0' * 0x3A + struct.pack('<I', 0x40) + b'PE\0\0',
        'text.txt': b'no version information here\n',
    }


# --- preference files --------------------------------------------------------------------------

SEPARATOR = b'\0\0\0\0'


def prefs_seeds():
    crlf = lambda *lines: ''.join(line + '\r\n' for line in lines).encode('cp1252')
    return {
        'changed-merge': b'\x04' + crlf('; settings', '[Net]', 'proxy = host:80', 'timeout=30',
                                       '[Log]', 'level=3') + SEPARATOR +
                         crlf('; kept', '[NET]', 'Proxy=old', 'proxy=dup', '', '', '',
                              '[Other]', 'x=1', '[Net]', 'timeout = 5', 'text line'),
        'continued-lines': b'\x06' + b'[S]\nx=a\\\nb\ny=c\\\\\nz=tail\\' + SEPARATOR + b'[S]\nx=1\n',
        'clear-on-error': b'\x01' + crlf('[S]', 'bad line', 'k=v') + SEPARATOR,
        'odd-lines': b'\x04' + b'\xef\xbb\xbf[ Caf\xc3\xa9 ]\rk=\xe2\x82\xac\r[broken\n=novalue\n'
                     b'  [T]  x\n\tkey\t=\t v \t\n[]\n[ ]\n' + SEPARATOR +
                     b'[broken\r\n[T]\r\nkey=old\r\n  ; note\r\nkey=second\r\n',
        'empty': b'',
        # NULs after blanks in section names and keys, and a header without ']' inside a section
        # the program adds keys to (the merge must not end the section there).
        'nul-in-names': b'\x04' + b'[S]\r\nk \0\0=old\r\nj=1 \0x\r\n[T \0]\r\ni=2\r\n[U ] \0x\r\n'
                        b'm=3\r\n \0skipped=3\r\n' + SEPARATOR +
                        b'[S]\r\nk \0=old\r\nj=0\r\n[U ]\0\r\nm=1 \0\r\n',
        'unclosed-header': b'\x04' + crlf('[S]', 'a=1', '[broken', 'b=2', '', '[T]', 'c=3') +
                           SEPARATOR + crlf('[S]', 'a=0', '  [broken', 'b=1', '', '[T]', 'c=0'),
        'utf16': b'\x04' + '\ufeff[Net]\r\nproxy=ß\r\n'.encode('utf-16-le') + SEPARATOR +
                 '\ufeff[Net]\r\nproxy=old\r\n'.encode('utf-16-be'),
    }


# --- message catalogues ------------------------------------------------------------------------

def catalog(entries, count=None, text_offset_shift=0):
    """entries: (set, number, text bytes), written in the order given."""
    header = b'openuict' + struct.pack('>I', len(entries) if count is None else count)
    offset = len(header) + 12 * len(entries)
    index, texts = b'', b''
    for message_set, number, text in entries:
        index += struct.pack('>HHII', message_set, len(text), number,
                             offset + len(texts) + text_offset_shift)
        texts += text
    return header + index + texts


def catalog_seeds():
    entries = [(1, 1, b'Cannot open the file'), (1, 2, b'{w} Disk nearly full'),
               (1, 7, b'\x01\x01e\x01Cannot connect\x01Proxy refused\x01Check the proxy\x01'
                      b'net\x01w\x01Slow network\x01\x01'),
               (3, 0, b'{#i}Plain \xc3\xa9 text'), (0xFFF, 0xFFFF, b'')]
    return {
        'sorted': catalog(entries),
        'repeated-ids': catalog([(2, 5, b'first'), (2, 5, b'second'), (2, 5, b'third')]),
        'unsorted': catalog(list(reversed(entries))),
        'outside-file': catalog([(1, 1, b'text')], text_offset_shift=1000),
        'count-too-large': catalog(entries, count=0x7FFFFFFF),
        'magic-only': b'openuict',
        'empty-index': catalog([]),
    }


# --- URLs --------------------------------------------------------------------------------------

def url_seeds():
    pairs = [
        (1, 'http://a/b/c/d;p?q', '../../../g'),
        (1, 'http://a/b/c/d;p?q', './g/.'),
        (0, 'http://a/b/c/d;p?q', '?y#s'),
        (1, 'http://a/b/c/d;p?q', '//g/x/../y'),
        (1, 'https://host', 'setup.osd'),
        (1, 'file:////server/share/dir/file.osd', '../other.osd'),
        (0, 'office/setup.osd', '../../x/./y'),
        (1, 'ftp://host/a/b', 'http:rel/../x'),
        (1, '', 'only/ref'),
        (1, 'http://a/b/', ''),
    ]
    return {'pair-%02d' % i: bytes([flag]) + (base + '\n' + ref).encode('utf-8')
            for i, (flag, base, ref) in enumerate(pairs)}


def url_record_seeds():
    cases = [
        (0, '', 'http://server:8080/base/packages/office/setup.osd#part'),
        (0, '', 'ftp://a@b:c@d@host:65617/pub/'),
        (0, '', 'URL:HtTp://MixedCase/P?q=1'),
        (0, '', 'file:///C|/dir/a%20b.osd'),
        (0, '', 'file:////server/share/a.osd'),
        (0, '', 'server/packages/a.osd'),
        (0, '', '/usr/share/a.osd'),
        (0, '', 'C:\\Program Files\\A & B\\100%.osd'),
        (0, '', '\\\\server\\share\\caf\xe9.osd'),
        (1, 'http://server/root/packages/a.osd', '../other/b.osd'),
        (1, 'file:////server/share/dir/file.osd', '../x.osd'),
        (0, '', 'http://[::1]:8080/'),
        (0, '', ':'),
    ]
    return {'case-%02d' % i: bytes([flag]) + (base + '\n').encode('utf-8') + text.encode('latin-1')
            for i, (flag, base, text) in enumerate(cases)}


# --- code pages --------------------------------------------------------------------------------

PAGES = [1252, 932, 65001, 936, 949, 950, 1258, 20127]
UTF8_DECODER, UTF16, UTF16BE, UTF16LE, SYS8 = 1, 2, 3, 4, 0


def codec(page, codec_kind, data, strict=False, chunks=7):
    selector = PAGES.index(page) | (8 if strict else 0) | codec_kind << 4
    return bytes([selector, chunks]) + data


def codec_seeds():
    return {
        '1252-text': codec(1252, SYS8, 'Café – 5 € «ok»'.encode('cp1252') + b'\x81\x8d\x00x'),
        '932-text': codec(932, SYS8, 'カタログ 表示 ｱｲｳ'.encode('cp932') + b'\x82', strict=True),
        '932-broken': codec(932, SYS8, b'\x81\x0a\x82\xa0\xff\xa0\x81'),
        '936-949-950': codec(936, SYS8, '中文 한국어'.encode('gb18030', 'replace')),
        '949-text': codec(949, SYS8, '한국어 텍스트'.encode('cp949'), strict=True),
        '950-text': codec(950, SYS8, '繁體中文'.encode('cp950')),
        '1258-combining': codec(1258, SYS8, b'A\xccE\xd2\xec'),
        '20127-high': codec(20127, SYS8, b'ascii \x80\xff'),
        'utf8-valid': codec(65001, UTF8_DECODER, 'aé€𝄞'.encode('utf-8'), strict=True),
        'utf8-malformed': codec(65001, UTF8_DECODER,
                                b'\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xfc\x84\x80'
                                b'\x80\x80\x80\xfe\xff\x80\xe2\x82'),
        'utf16-bom-le': codec(1252, UTF16, b'\xff\xfea\x00\x3d\xd8\x00\xde\x00\xd8b\x00'),
        'utf16-bom-be': codec(1252, UTF16, b'\xfe\xff\x00a\xd8\x3d\xde\x00\xdc\x00'),
        'utf16be-odd': codec(932, UTF16BE, b'\x00a\x30\xab\xd8'),
        'utf16le-text': codec(65001, UTF16LE, 'Grüße 𝄞'.encode('utf-16-le'), chunks=0),
    }


# --- trace control files -----------------------------------------------------------------------

def trace_seeds():
    return {
        'settings.trace': b'# the agent\ntimestamp = yes\ntimedeltas=T\nshow_process = 1\n'
                          b'show_threads=y\nshow_class=7\ntrace_counters=1\ntrace_timers=1\n'
                          b'max_detail = 5\nflush_freq=0\nmax_indent=3\n'
                          b'filename = C:\\logs\\%p_%d%t%_u.trc\n',
        'channels.trace': b'+Agent/Download\n-Agent/Download/Http\nAgent\n*Http\n*/Proxy\n'
                          b'2,Net/Socket\n+9,Deep/Er/Still\n-\n+\n*\n',
        'long-line.trace': b'+' + b'Agent/' * 60 + b'End\nmax_detail=99999999999999\n'
                           b'max_indent=-1\ntimeofday=n\n',
        'crlf.trace': b'timeofday = true \r\n+Agent # comment\r\nfilename=%x%%%_%u%d%t%p\r\n',
    }


# --- attribute container texts -----------------------------------------------------------------

def attribute_seeds():
    return {
        'default': b'\x00' + b'name=a,b key=x\\ y\\=z\\,w empty= last=\\\\',
        'own-separators': b'\x01;:|' + b'a:1|2;b:3;c\\;d:e\\:f',
        'system-code-page': b'\x02' + b'caf\xe9=\xe9t\xe9 n=1',
        'duplicates': b'\x00' + b'a=1 a=2 b=3',
        'broken': b'\x00' + b'a=1 b c=2',
    }


# --- command lines ----------------------------------------------------------------------------

def command_line_seeds():
    return {
        'quoted': b'\x00' + b'prog -a "b c" d\\"e  "" last',
        'fields': b'\x04' + b'a,b,,c,',
        'own-separators': b'\x08' + b' ,\n' + b',lead  "in , quotes" tail\\',
        'unbalanced': b'\x02' + b'one\t"two three\tfour',
        'whitespace': b'\x02' + b' \t\r\n ',
    }


# --- option strings ---------------------------------------------------------------------------

def getopt_seeds():
    def args(*texts):
        return b''.join(t + b'\0' for t in texts)
    return {
        'options': args(b'ab:c::d', b'prog', b'-a', b'-bvalue', b'-b', b'x', b'-c', b'-cval',
                        b'/d', b'--', b'rest'),
        'errors': args(b'a:', b'prog', b'-z', b'-:', b'-a'),
        'clusters': args(b'abc:', b'prog', b'-abcfile', b'-ab', b'-', b'plain'),
        'optional-next': args(b'o::v', b'prog', b'-o', b'-v', b'-o', b'value', b'/'),
    }


# --- truncators -------------------------------------------------------------------------------

def truncator_seeds():
    # A choice byte (the truncator: URL, path, simple), the maximum plus 8, the text.
    return {
        'url': b'\x00\x30' + b'http://www.example.com/dir1/dir2/dir3/package-file.msi',
        'url-long': b'\x00\x38' + b'https://downloads.example.net:8443/' + b'd/' * 600 +
                    b'setup-with-a-long-name.exe',
        'url-short-host': b'\x00\x10' + b'ftp://h/a/b/c/a-rather-long-file-name.cab',
        'path': b'\x01\x24' + b'C:\\alpha\\beta\\gamma\\file.txt',
        'path-long': b'\x01\x48' + b'C:\\' + b'folder\\' * 200 + b'name.ext',
        'text': b'\x02\x0f' + b'0123456789abcdefghijklmnop',
    }


# --- XML files ----------------------------------------------------------------------------------

def xml_reader_seeds():
    small = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n<!DOCTYPE R>\r\n\r\n'
             b'<R a="1">\r\n\t<tC>x</tC>\r\n</R>\r\n')
    every = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n'
             b'<!DOCTYPE Doc PUBLIC "-//Veldrane//DTD Test//EN" "">\r\n\r\n'
             b'<Doc esc="&amp;&lt;&gt;&quot;&apos;" a="1" ctl="a~b\tc~">\r\n'
             b'\t<Group id="g">\r\n\t\t<tItem>plain</tItem>\r\n\t\t<Empty/>\r\n'
             b'\t\t<Flag on="yes"/>\r\n\t</Group>\r\n'
             b'\t<tSpaced>\r\n\t\ta  b\r\n\t</tSpaced>\r\n'
             b'\t<tEsc>1 &lt; 2 &amp; 3 &gt; &quot;q&quot; &apos;a&apos;</tEsc>\r\n'
             b'\t<tUtf8>\xc3\xa9t\xc3\xa9 \xe2\x82\xac</tUtf8>\r\n\t<NoKids/>\r\n</Doc>\r\n')
    entities = (b'<!DOCTYPE R [<!ENTITY d "D&amp;<b/>">]>\n'
                b'<R a="x&AMP;&foo;&#65;&d;"><tC>a&Lt;&foo;&d;&#x42;</tC><Log>&x;&amp;</Log>'
                b'<skip><tC>y</tC></skip><![CDATA[&amp;]]></R>')
    text = '<?xml version="1.0" encoding="UTF-16"?>\n<R a="x&amp;\u00e9"><tC>t&lt;\u20ac</tC></R>\n'
    return {
        'small-resolved': b'\x01' + small,
        'small-kept': b'\x00' + small,
        'every-class': b'\x01' + every,
        'entities-resolved': b'\x01' + entities,
        'entities-kept': b'\x00' + entities,
        'utf-16': b'\x01' + text.encode('utf-16'),
        'utf-16be': b'\x01' + text.encode('utf-16-be'),
        'latin-1': b'\x01' + b'<?xml version="1.0" encoding="ISO-8859-1"?><R a="\xe9&amp;"/>',
        'bom': b'\x01\xef\xbb\xbf' + small,
        'text-refused': b'\x01<R>text</R>',
        'mismatched-tag': b'\x01<R>\n  <tC>x</tD>\n</R>\n',
        'unknown-encoding': b'\x01<?xml version="1.0" encoding="KOI8-R"?>\n<R/>',
        'cut': b'\x01<R>\n\t<tC>abc</tC>\n\t<Grou',
    }


# --- file lines of the line format --------------------------------------------------------

def web_file_line_seeds():
    return {
        'plain': b'File: C:\\app\\a.exe',
        'attributes': b'File: a.exe; size=10; xfersize=7; blocksize=4; encoding=gzip; href=a.gz; '
                      b'MD5=0123456789abcdef0123456789abcdef',
        'quoted': b'File: "C:\\My \\"App\\".exe" junk; "odd name"="v\\t\\101"; flag; x=',
        'empty-file': b'File: e.txt; size=0; href=e; MD5=D41D8CD98F00B204E9800998ECF8427E',
        'versions': b'File: f; version=1.2.3; versionMethod=Korrimat; version=\x01',
        'freeform': b'File: f; versionMethod=FreeForm; version="a\\tb"',
        'bad-tag': b'File: f; bad name=1; good=2; length=; redundant; action=Authenticode',
        'no-value': b'File: ; size=3',
        'no-colon': b'stg00001.exe',
        'stage': b'File: C:\\stg1\\stage\\stg00012.exe  \t\r',
        'unterminated': b'Font: "stg9\\',
    }


# --- the older package cache index -----------------------------------------------------------

def pkg_legacy_index_seeds():
    return {
        'entries': b'pkg00003 Office Tools\tOffice\t20200101T000000\r\npkg00004\tPlain\n',
        'rejected': b'pkg00000 zero\npkgx0003 bad\nshort line\n\npkg00001 \n',
        'empty-pieces': b'pkg00009 \t\tdate\npkg123456 big\tcat\t\t\textra\n',
        'markup': b'pkg00002 <a&b> "q"\t\xe9t\xe9\n',
        'no-line-end': b'pkg00005 last',
        'long': b'pkg00006 ' + b'n' * 600 + b'\tc\n',
    }


def pkg_cache_index_seeds():
    head = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n'
            b'<CachedPackages Version="1.0">\r\n')
    one = (b'\t<Package Name="One" Directory="pkg00001" CatalogName="http://s/1.osd" '
           b'InstallDate="20240102T030405" Removable="Yes"/>\r\n')
    two = b'\t<Package Name="Two" Directory="pkg00002"/>\r\n'
    return {
        'index': head + one + two + b'</CachedPackages>\r\n',
        'cut': head + one + two[:20],
        'invalid-character': head + one.replace(b'One', b'O\x01e') + two + b'</CachedPackages>',
        'stray-directories': head + b'<Package Name="Up" Directory="..\\.."/>'
                             b'<Package Name="Dot" Directory="."/><Package Name="N"/>'
                             b'<Package Name="In" Directory="pkg00001\\.."/></CachedPackages>',
        'declaration-and-subset': b'<?xml version="1.0" encoding="ISO-8859-1"?><!DOCTYPE C [ <!-- > -->'
                                  b' ]><C><!-- <Package Name="c"/> --><Package Name="\xe9"'
                                  b' Directory="pkg00001"><x/></Package>\x01',
        'legacy': b'pkg00003 Office Tools\tOffice\t20200101T000000\r\npkg00000 zero\nshort\n',
        'empty': b'',
    }


def web_header_line_seeds():
    return {
        'title': b'Title: My App',
        'file': b'File: a.exe; size=10; MD5=abc',
        'quoted': b'K: "a\\"b;c" trailing; x=1',
        'flag': b'K: v; flag; x=1; X=2',
        'bad-tag': b'K: v; bad name=1; good=2',
        'length': b'Data: x; length=; length=3',
        'names': b'K: ; "odd name"="q\\tv\\101\\x41"; =x; ;',
        'no-colon': b'no colon here',
        'command': b'Execute: $(Dir)/run.exe $(!Undefined) "a b" $Dir',
        'high': b'K: caf\xe9; v="\\001\\177"',
    }


def web_condition_seeds():
    # First byte: the names (0 none, 1 the OS name, 2 the OS name and GUI type).
    return {
        'os': b'\x02OS == msw2000',
        'not': b'\x02!(OS == mac) && GUIType == msw95',
        'or-and': b'\x01OS == msw2000 || OS == mac && GUIType == mac',
        'preference': b'\x00$(Lang) == "" && $("x") != y',
        'quoted': b'\x02"$(Lang)-\\"x\\x41" == "EN-\\"XA"',
        'malformed': b'\x02$(Ver) == 5.0',
        'alone': b'\x02OS',
        'deep': b'\x02' + b'(' * 40 + b'OS == msw2000' + b')' * 40,
        'unterminated': b'\x00a == "b',
    }


def web_description_seeds():
    return {
        'headers': (b'Title: T\nApplication: com.korrimat.launcher\nComment: Self-Update 1\n'
                    b'Execute: run.exe\nAppDir: set; directory=$(Base)\\app\n; note\n\n'
                    b'File: bin\\a.exe; size=10; MD5=0123456789abcdef0123456789abcdef\n'
                    b'Icon: i; group=g; command=$(Base)/x\n'),
        'directives': (b'#if OS == msw2000\na: 1\n#elif OS\nb: 2\n#else\nc: 3\n#endif\n'
                       b'#if OS == mac\nData: x; length=4\nabcd#endif\nLast: \\\n joined\n'),
        'errors': b'a: 1\n#if(OS == x)\nb: 2\n',
        'crlf': b'Title: T\r\nSelfUpdate: Yes\rSelfPatch: true\n\rFont: f.ttf; encoding=gzip\r\n',
        'nested': b'#if OS == msw2000\n' * 31 + b'a: 1\n',
        'long': b'Title: ' + b'x' * 600 + b'\nFile: f; size=0; href=h; '
                b'MD5=d41d8cd98f00b204e9800998ecf8427e\n',
    }


def version_compare_seeds():
    return {
        'older': b'\x001.2\x001.10',
        'same': b'\x00 2 \x002,0.0,0',
        'four-and-point': b'\x001.2.3.4.\x001.2.3.4',
        'two-and-point': b'\x001.2.\x001.2',
        'blank-inside': b'\x001.2 3\x001.2',
        'five': b'\x001.2.3.4.5\x001',
        'letters': b'\x00abc\x001.2a',
        'limit': b'\x002147483647\x002147483648',
        'huge': b'\x0099999999999999999999.1\x001',
        'null-first': b'\x01\x001.2',
        'null-second': b'\x021.2\x00',
        'blanks': b'\x00\t\r\n7\x0b\x0c\x00.5',
    }


def staging_index_seeds():
    stage = b'C:\\fuzz\\cache\\Launcher\\stage\\'
    header = (b'#\r\n# This file maps the final file name destinations to their temporary names\r\n'
              b'# while in the staging area.\r\n#\r\n')
    return {
        'entries': header + b'C:\\app\\a.exe\t' + stage + b'stg00003.exe\t'
                   + b'0123456789abcdef0123456789abcdef\t4096\r\n'
                   + b'C:\\app\\b.dll\t' + stage + b'stg00007.dll\tabc\t0x10\n',
        'two-fields': b'C:\\t\\hello.txt\t' + stage + b'stg00001.txt\n'
                      + b'C:\\t\\missing\t' + stage + b'stg00002\n',
        'other-area': b'C:\\x\\y.txt\tC:\\elsewhere\\stage\\stg00099.txt\tabc\t1\n'
                      + b'C:\\x\\z\t' + stage + b'..\n' + b'C:\\x\\w\t' + stage + b'a/../../b\n',
        'separators': b'\t\tC:\\s\\a\t\t' + stage + b'stg00004\t\t\r\r\n\nonly-one\n'
                      + b'\t#hash\t' + stage + b'stg00005\n' + b'C:\\n\\u\x00l\t' + stage + b'stg6\n',
        'numbers': b'C:\\a\t' + stage + b'stg2147483646\n' + b'C:\\b\t' + stage
                   + b'stg99999999999\tabc\t-0x8000000000000000\n',
        'long': b'C:\\l\\' + b'n' * 2000 + b'.dat\t' + stage + b'stg00010.dat\td\t77',
        'empty': b'',
    }


def license_text_seeds():
    return {
        'crlf': b'Terms of use\r\nMore terms\r\n',
        'lf': b'one\ntwo\n\nthree',
        'lone-cr': b'a\rb\r\r\nc\r',
        'ctrl-z': b'before\r\n\x1aafter\n',
        'nul': b'left\0right\n',
        'file-url': b'file:///C:/pkgs/app/lic%20one.txt',
        'local-path': b'C:\\pkgs\\lic.txt',
    }


def network_code_base_seeds():
    references = [
        'hello.krc', 'x/C:netlocal.krc', 'x/C:%5CESCAPE.krc', 'x/%2f..%2FESCAPE.krc',
        'x/%2e%2e/..', '../hello.krc', 'file:///C:/Windows/System32/netlocal.krc',
        'C:\\Windows\\System32\\netlocal.krc', 'http://user:C:x@host:80/a/b.krc?q=1#f',
        'HTTPS://host/%25252e%25252e/x.krc', 'ftp:relative', 'c:', 'sub\\dir/pkg.krc',
    ]
    return {'ref-%02d' % i: ref.encode('utf-8') for i, ref in enumerate(references)}


def crl_reply_seeds():
    # The first byte: the size of the pieces; the second: whether the connection ends.
    replies = [
        (0, 0, b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello'),
        (1, 0, b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
               b'3;ext=1\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n'),
        (7, 1, b'HTTP/1.0 200 OK\n\nuntil the end'),
        (3, 0, b'HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8080/root.crl\r\n\r\n'),
        (0, 0, b'HTTP/1.1 301 Moved\r\nLocation: file:///etc/shadow\r\n\r\n'),
        (2, 1, b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut'),
        (0, 0, b'HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n'),
        (5, 0, b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n'),
        (0, 0, b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!'),
        (0, 1, b'http://crl.example:8080/ca/root.crl?x=1#f'),
        (0, 1, b'HTTP/1.1 200 OK\r\nContent-Length: 71\r\n\r\n-----BEGIN X509 CRL-----\n'
               b'MAA=\n-----END X509 CRL-----\n'),
    ]
    return {'reply-%02d' % i: bytes([piece, ends]) + reply
            for i, (piece, ends, reply) in enumerate(replies)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--corpus', default=os.path.join(os.path.dirname(__file__), 'corpus'))
    args = parser.parse_args()
    corpora = {
        'version_resource': version_seeds(),
        'prefs_file': prefs_seeds(),
        'message_catalog': catalog_seeds(),
        'url': url_seeds(),
        'url_record': url_record_seeds(),
        'text_codec': codec_seeds(),
        'trace_control': trace_seeds(),
        'attribute_text': attribute_seeds(),
        'command_line': command_line_seeds(),
        'getopt': getopt_seeds(),
        'truncator': truncator_seeds(),
        'xml_reader': xml_reader_seeds(),
        'web_file_line': web_file_line_seeds(),
        'pkg_legacy_index': pkg_legacy_index_seeds(),
        'pkg_cache_index': pkg_cache_index_seeds(),
        'web_header_line': web_header_line_seeds(),
        'web_condition': web_condition_seeds(),
        'web_description': web_description_seeds(),
        'version_compare': version_compare_seeds(),
        'staging_index': staging_index_seeds(),
        'license_text': license_text_seeds(),
        'network_code_base': network_code_base_seeds(),
        'crl_reply': crl_reply_seeds(),
    }
    for target, seeds in corpora.items():
        folder = os.path.join(args.corpus, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
