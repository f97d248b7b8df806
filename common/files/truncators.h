// Shorteners of texts shown in fields of limited width: a middle part of the text gives way to an
// ellipsis, keeping what a reader needs (a URL's scheme, host and file name, a path's drive and
// last components or its extension, the two ends of any other text).
//
// Texts are NUL-terminated strings in the system code page, measured in bytes. The destination
// must hold the source and its NUL: a truncator never writes more than the source's length plus
// one byte, however the maximum compares with it, so a caller may size the destination by the
// source alone.
#pragma once

class krk_StringTruncatorI {
 public:
  virtual ~krk_StringTruncatorI() = default;
  // Writes into `destination` the source, shortened to at most `maximum` characters where the
  // truncator can (see each class for where it cannot).
  virtual void Truncate(const char* source, char* destination, int maximum) = 0;
};

// URLs: keeps the scheme, host and port and the last component, dropping directories from the
// left behind ".../"; when that is not enough, also the middle of the file name or, with no room
// for any of it, the whole name and the end of the host (the extension stays). A text that is not
// of the form scheme://host/dir/name is copied unchanged; when the host is too short to give way as
// far as needed, the text without directories stands. Those results may be longer than the maximum,
// never than the source.
class krk_URLTruncatorC : public krk_StringTruncatorI {
 public:
  void Truncate(const char* source, char* destination, int maximum) override;
};

// Paths: keeps the part up to the first '\' and as many trailing components as fit, joined by
// "..."; when no split fits, the drive, the beginning of the file name and its extension; when
// not even that fits, the beginning of the text (or only dots). The result never exceeds the
// maximum (a negative maximum counts as 0). Nothing is written for a null source or destination.
class krk_FilePathTruncatorC : public krk_StringTruncatorI {
 public:
  void Truncate(const char* source, char* destination, int maximum) override;
};

// Any text: its beginning, "..." and its end, exactly `maximum` characters. A maximum of 2 or less
// leaves the text whole.
class krk_SimpleStringTruncatorC : public krk_StringTruncatorI {
 public:
  void Truncate(const char* source, char* destination, int maximum) override;
};

// The process's URL and path truncators, made on first use and kept until exit.
krk_StringTruncatorI* GetURLTruncator();
krk_StringTruncatorI* GetFilePathTruncator();
