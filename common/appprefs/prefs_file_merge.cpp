// The two renderings of a preference set: a fresh layout of everything it holds, and a merge
// into the lines of an existing file that changes only what the program changed.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/appprefs/prefs_file.h"

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kWhitespace = " \t\n\r";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

// The value as a set stores it: leading spaces and tabs skipped, trailing whitespace removed.
std::string_view StoredForm(std::string_view value) {
  const std::size_t first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string_view();
  const std::size_t last = value.find_last_not_of(kWhitespace);
  return last < first ? std::string_view() : value.substr(first, last - first + 1);
}

void AppendEntry(const PrefsEntryC& entry, std::string* out) {
  if (!entry.key.empty()) *out += entry.key + "=";
  *out += entry.value + "\n";
}

void AppendHeader(const std::string& name, std::string* out) { *out += "\n[" + name + "]\n\n"; }

// A source line as the merge sees it. Lines are recognised the way reading recognises them,
// by their first character after leading spaces and tabs, so that an indented header still
// starts its section and an indented key still finds its entry.
struct MergeLineS {
  enum Kind { kEmpty, kComment, kHeader, kBadHeader, kOther } kind = kOther;
  bool blank = false;      // empty or only spaces and tabs
  std::string section;     // kHeader: the name, trimmed
  std::string key;         // kOther with a '=' after its first character: the key, trimmed
  std::string_view value;  // and the text after the '='
  bool has_key = false;
};

MergeLineS Classify(const std::string& source_line) {
  // Reading takes a line's text up to its first NUL; so does telling lines apart. A view: the
  // value below points into the caller's line.
  const std::string_view line(source_line.c_str());
  MergeLineS result;
  if (source_line.empty()) {
    result.kind = MergeLineS::kEmpty;
    result.blank = true;
    return result;
  }
  const std::size_t start = line.find_first_not_of(kBlanks);
  result.blank = start == std::string::npos;
  if (result.blank) return result;
  if (line[start] == ';') {
    result.kind = MergeLineS::kComment;
  } else if (line[start] == '[') {
    const std::size_t close = line.find(']', start);
    if (close == std::string::npos) {
      result.kind = MergeLineS::kBadHeader;
    } else {
      result.kind = MergeLineS::kHeader;
      result.section = Trimmed(std::string_view(line).substr(start + 1, close - start - 1));
    }
  } else {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos && equals >= 1) {
      result.has_key = true;
      result.key = Trimmed(std::string_view(line).substr(0, equals));
      result.value = std::string_view(line).substr(equals + 1);
    }
  }
  return result;
}

// What the source says of an entry: how many of its lines name it and the value of the last
// one, which is the value a reader of the source ends up with.
struct SourceValueS {
  int lines = 0;
  std::string_view last_value;
};

}  // namespace

std::string PrefsC::RenderFresh() const {
  std::string out;
  for (const PrefsSectionC* section = first_section_.get(); section != nullptr;
       section = section->next.get()) {
    AppendHeader(section->name, &out);
    for (const PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get()) {
      AppendEntry(*entry, &out);
    }
  }
  return out;
}

std::string PrefsC::RenderMerge(const std::vector<std::string>* source_lines) {
  ClearWrittenFlags();
  std::string out;

  // First, what the source says of each entry the set holds: where a key has several lines, the
  // first is the one kept, and it must carry the value the source ends up with (the stored one,
  // unless someone changed the file since it was read), not the one it started with.
  std::unordered_map<const PrefsEntryC*, SourceValueS> source_values;
  if (source_lines != nullptr) {
    PrefsSectionC* section = nullptr;
    for (const std::string& line : *source_lines) {
      MergeLineS kind = Classify(line);
      if (kind.kind == MergeLineS::kHeader) section = FindSectionRecord(kind.section.c_str());
      if (kind.kind != MergeLineS::kOther || !kind.has_key || section == nullptr) continue;
      if (const PrefsEntryC* entry = section->entries.Find(kind.key.c_str())) {
        SourceValueS& value = source_values[entry];
        ++value.lines;
        value.last_value = StoredForm(kind.value);
      }
    }
  }

  // The program's new entries of a section go after the section's last line in the source, just
  // before the next header. Entries of the file that have not been met stay unwritten: a later
  // block of the same section in the source still copies their lines.
  auto finish = [&out](PrefsSectionC* section) {
    for (PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get()) {
      if (entry->written || entry->origin != kPrefsSetByProgram) continue;
      AppendEntry(*entry, &out);
      entry->written = true;
    }
    section->written = true;
  };

  PrefsSectionC* current = nullptr;
  bool previous_not_blank = true;
  auto copy_unless_repeated_blank = [&](const std::string& line, bool blank) {
    if (!blank || previous_not_blank) out += line + "\n";
    previous_not_blank = !blank;
  };

  if (source_lines != nullptr) {
    for (const std::string& line : *source_lines) {
      const MergeLineS kind = Classify(line);
      switch (kind.kind) {
        case MergeLineS::kEmpty:
          if (previous_not_blank) out += "\n";
          previous_not_blank = false;
          break;
        case MergeLineS::kComment:
          out += line + "\n";
          previous_not_blank = true;
          break;
        case MergeLineS::kBadHeader:
          // Dropped. Reading skips such a line and stays in its section, so the section goes on
          // here too: its new keys still go after its last line.
          break;
        case MergeLineS::kHeader:
          if (current != nullptr && !current->written) finish(current);
          current = FindSectionRecord(kind.section.c_str());
          // A header repeated in the source is kept too: without it the lines below would join
          // the section before.
          out += line + "\n";
          previous_not_blank = true;
          break;
        case MergeLineS::kOther: {
          // Key lines of a section the program made are matched too: after a first save the
          // section is in the file, and its keys must be changed there, not added again.
          if (current == nullptr || !kind.has_key) {
            copy_unless_repeated_blank(line, kind.blank);
            break;
          }
          PrefsEntryC* entry = current->entries.Find(kind.key.c_str());
          if (entry == nullptr) {
            out += line + "\n";
          } else if (entry->written) {
            break;  // a later line of a key already written
          } else if (entry->origin == kPrefsSetByProgram) {
            AppendEntry(*entry, &out);
            entry->written = true;
          } else {
            const SourceValueS& value = source_values[entry];
            if (value.lines > 1 && StoredForm(kind.value) != value.last_value) {
              out += entry->key + "=" + std::string(value.last_value) + "\n";
            } else {
              out += line + "\n";
            }
            entry->written = true;
          }
          previous_not_blank = true;
          break;
        }
      }
    }
  }
  if (current != nullptr && !current->written) finish(current);

  // Sections the source does not hold: those the program made in full, those read from another
  // file with only what the program changed.
  for (PrefsSectionC* section = first_section_.get(); section != nullptr;
       section = section->next.get()) {
    if (section->written) continue;
    section->written = true;
    bool header_written = false;
    for (PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get()) {
      if (section->origin == kPrefsFromFile && entry->origin != kPrefsSetByProgram) continue;
      if (!header_written) {
        AppendHeader(section->name, &out);
        header_written = true;
      }
      AppendEntry(*entry, &out);
    }
    // A section the program made is written even without entries.
    if (!header_written && section->origin == kPrefsSetByProgram) AppendHeader(section->name, &out);
  }

  ClearWrittenFlags();
  return out;
}
