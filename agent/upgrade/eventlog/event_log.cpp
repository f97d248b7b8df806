#include "agent/upgrade/eventlog/event_log.h"

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "platform/fs.h"

namespace {

std::unique_ptr<env_EnvironmentC> NewGroup() {
  auto group = std::make_unique<env_EnvironmentC>();
  // Event values are plain texts: no "Fixed" companion locks any of them.
  group->SetLockCheck(false);
  return group;
}

// The escaped text as UTF-8, ready for an attribute.
std::string Attribute(const StringC& text) { return ToUtf8(XmlEscapeText(text)); }

std::string Value(env_EnvironmentC* group, const char* name) {
  return Attribute(EvlGetValue(group, FromAscii(name)));
}

// The folder _tempnam would put a file in: the process's temporary folder.
StringC TemporaryFolder() {
  plat::WCHAR buffer[plat::MAX_PATH + 1] = {};
  const plat::DWORD length = plat::GetTempPathW(plat::MAX_PATH + 1, buffer);
  if (length == 0 || length > plat::MAX_PATH) return StringC();
  return StringC::FromWideText(buffer);
}

}  // namespace

EvlEventC::EvlEventC()
    : event_(NewGroup()), source_(NewGroup()), result_(NewGroup()), properties_(NewGroup()) {}

EvlEventC::~EvlEventC() = default;

void EvlSetValue(env_EnvironmentC* group, const StringC& name, const StringC& value) {
  if (group) group->Get(env_EnvOptsC(name, 0))->SetValue(value);
}

StringC EvlGetValue(env_EnvironmentC* group, const StringC& name) {
  if (!group || !group->Contains(name)) return StringC();
  return group->Find(env_EnvOptsC(name, 0))->GetValue();
}

StringC XmlEscapeText(const StringC& text) {
  StringC escaped;
  const std::int32_t length = text.Length();
  for (std::int32_t i = 0; i < length; ++i) {
    const std::uint32_t c = text.CharAt(i);
    switch (c) {
      // Every ampersand is escaped: one that seemed to start an entity because a ';' came later
      // in the text would otherwise leave the document ill-formed ("a & b;").
      case '&': escaped.Append(FromAscii("&amp;")); break;
      case '"': escaped.Append(FromAscii("&quot;")); break;
      case '<': escaped.Append(FromAscii("&lt;")); break;
      case '>': escaped.Append(FromAscii("&gt;")); break;
      default:
        // Control characters go, and so do the code points XML cannot carry at all (lone
        // surrogates, U+FFFE and U+FFFF).
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF ||
            c > 0x10FFFF) {
          break;
        }
        escaped.AppendChar(c);
    }
  }
  return escaped;
}

bool EvlOutputEventPropertyC::Apply(const StringC& name, KrlEnvParamI* parameter) {
  const StringC value = parameter ? parameter->GetValue() : StringC();
  std::fprintf(file_, "\t\t<EVENTPROPERTY NAME=\"%s\" VALUE=\"%s\"/>\n", Attribute(name).c_str(),
               Attribute(value).c_str());
  return true;
}

void EvlEventC::Write(std::FILE* file) {
  if (!file) return;
  std::fprintf(file, "\t<EVENT OBJECT=\"%s\" TYPE=\"%s\">\n", Value(event_.get(), "OBJECT").c_str(),
               Value(event_.get(), "TYPE").c_str());
  std::fprintf(file, "\t\t<DATETIME ENCODING=\"%s\" VALUE=\"%s\"/>\n",
               Value(event_.get(), "DATETIME_ENCODING").c_str(),
               Value(event_.get(), "DATETIME").c_str());
  std::fputs("\t\t<SOURCE>\n", file);
  std::fprintf(file, "\t\t\t<SOFTWARE NAME=\"%s\" VERSION=\"%s\"/>\n",
               Value(source_.get(), "SOFTWARE_NAME").c_str(),
               Value(source_.get(), "SOFTWARE_VERSION").c_str());
  // MACHINE and USER carry a DOMAIN attribute only when there is a domain.
  for (const auto& [element, name, domain] :
       {std::tuple{"MACHINE", "MACHINE_NAME", "MACHINE_DOMAIN"},
        std::tuple{"USER", "USER_NAME", "USER_DOMAIN"}}) {
    if (EvlGetValue(source_.get(), FromAscii(domain)).IsEmpty()) {
      std::fprintf(file, "\t\t\t<%s NAME=\"%s\"/>\n", element, Value(source_.get(), name).c_str());
    } else {
      std::fprintf(file, "\t\t\t<%s NAME=\"%s\" DOMAIN=\"%s\"/>\n", element,
                   Value(source_.get(), name).c_str(), Value(source_.get(), domain).c_str());
    }
  }
  std::fputs("\t\t</SOURCE>\n", file);
  std::fprintf(file, "\t\t<RESULT TYPE=\"%s\">\n", Value(result_.get(), "TYPE").c_str());
  std::fprintf(file, "\t\t\t<DESCRIPTION VALUE=\"%s\"/>\n",
               Value(result_.get(), "DESCRIPTION_VALUE").c_str());
  std::fputs("\t\t</RESULT>\n", file);
  EvlOutputEventPropertyC output(file);
  properties_->ForEach(&output);
  std::fputs("\t</EVENT>\n", file);
}

EvlEventLogWriterC::~EvlEventLogWriterC() { Close(); }

bool EvlEventLogWriterC::Open(const StringC& path) {
  Close();
  StringC target = path;
  FileServiceI* files = GetFileService();
  if (target.IsEmpty()) {
    const StringC folder = TemporaryFolder();
    if (!folder.IsEmpty()) {
      const FileNameC directory(folder);
      // Made (empty) with the name, so that no one else can take it before the file opens.
      if (auto unique = files->CreateUniqueFile(&directory, FromAscii("krt"), StringC(), true)) {
        target = unique->GetText();
      }
    }
  }
  if (target.IsEmpty()) return true;
  const FileNameC parent = FileNameC(target).GetParent();
  files->CreateDirectory(&parent, true);
  file_ = plat::crt::_wfopen(WideStringBufC(target).Text(), u"wt");
  if (!file_) return true;
  path_ = target;
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", file_);
  std::fputs("<!DOCTYPE EVENTLOG>\n", file_);
  std::fputs("<EVENTLOG>\n", file_);
  return true;
}

bool EvlEventLogWriterC::Close() {
  if (file_) {
    std::fputs("</EVENTLOG>\n", file_);
    std::fclose(file_);
    file_ = nullptr;
  }
  return true;
}

void EvlEventLogWriterC::Add(EvlEventC* event) {
  if (!event) return;
  events_.Insert(event, events_.IsEmpty() ? nullptr : First(), false);
}

EvlEventC* EvlEventLogWriterC::First() {
  events_.Rewind();
  return static_cast<EvlEventC*>(events_.Next());
}

void EvlEventLogWriterC::WriteFirst() {
  EvlEventC* event = First();
  if (!event) return;
  if (!file_) Open(StringC());
  if (!file_) return;
  event->Write(file_);
  written_ = true;
}

EvlEventC* EvlEventLogWriterC::RemoveFirst() {
  return static_cast<EvlEventC*>(events_.PopFront());
}
