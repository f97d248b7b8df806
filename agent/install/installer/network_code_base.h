// What a package described from the network may name as its code base. A description fetched
// over http, https or ftp names its archive (and its dependencies' descriptions) on the network:
// a code base that would be read as a local file (a drive, a separator hidden by an escape, a
// ".." segment that climbs out of the server's tree, a file: URL or another scheme) would make
// the agent, which runs as root, copy a file of the machine that the server never served into
// caches that every user reads. Descriptions read from a local file or a share keep their local
// code bases.
#pragma once

#include <string>

enum class CodeBaseFaultE {
  kNone,
  kDrive,             // a segment begins with a drive ("C:")
  kEncodedSeparator,  // a segment holds %5C or %2F, once its escapes are undone
  kDotDotSegment,     // a segment is "..", once its escapes are undone
  kLocalScheme,       // a scheme other than http, https and ftp (file: among them)
};

// Whether the text is a URL of a network scheme: http, https or ftp (letter case ignored),
// followed by "://".
bool IsNetworkUrlText(const std::string& text);

// Whether the text is a whole drive path: a letter, ':', then '\' or '/' or the end. "C:x.krc"
// is none: it names no folder of the drive, only a file relative to its current folder.
bool IsWholeDrivePath(const std::string& text);

// The fault of a code base (an HREF as written, '\' or '/' between its segments) of a description
// fetched from the network. A URL of a network scheme has its path checked, not its host or user
// part. The name the archive is kept under (the last segment, PkgBaseName) is one of the segments
// checked.
CodeBaseFaultE NetworkCodeBaseFault(const std::string& reference);

// What the code base would name, as the end of the sentence that refuses it.
const char* CodeBaseFaultReason(CodeBaseFaultE fault);

// Whether the package now being installed was described from the network: its description was
// asked for by a URL of a network scheme (DescriptionLocationNoteC), or the root it was fetched
// from (the failover's root in use, else its first candidate) is one. The root alone does not
// tell: with peer-to-peer downloads the first root is the peer cache's folder, whichever server
// the description came from.
bool PackageDescribedFromNetwork();

// Notes, for as long as it lives, the location (a URL or a path, as the run was given it) that
// the description of the package now being run is asked for by; the note before it holds again
// when it ends.
class DescriptionLocationNoteC {
 public:
  explicit DescriptionLocationNoteC(const std::string& location);
  ~DescriptionLocationNoteC();
  DescriptionLocationNoteC(const DescriptionLocationNoteC&) = delete;
  DescriptionLocationNoteC& operator=(const DescriptionLocationNoteC&) = delete;

 private:
  bool before_;
};

// Refuses the code base (the HREF as written; null or empty: none) of the package when the package
// now being installed was described from the network and the HREF would name a local file: the
// refusal, with the HREF, the package's name and the reason, is logged and reported (ReportError);
// showing the reported errors is the caller's. True when refused.
bool RefuseNetworkCodeBase(const char* href, const std::string& package);
