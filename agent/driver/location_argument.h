// A location typed on the command line as a "file" URL with an absolute path, so that 'pkg.osd'
// or 'D:pkg.osd' names the same file whatever the current directory is when it is used later.
#pragma once

class URLRecordC;

// An absolute path is kept; a relative one is made absolute against the current directory of
// its drive ('D:a.osd' against D:'s own, the current drive left as it was). The text is a path
// in the system code page. Returns the record.
URLRecordC* ResolveLocationArgument(URLRecordC* record, const char* text);
