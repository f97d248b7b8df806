// The directory name translator of a joined machine, answering from machine.conf's domain and
// the user database.
#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/security.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A null BSTR reads as the empty text. The length comes from SysStringLen, so embedded NULs are
// kept.
std::string Narrow(BSTR text) {
  return text ? fs::ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// SysAllocStringLen returns null when allocation fails, which Get reports as E_OUTOFMEMORY.
BSTR Wide(const std::string& text) {
  const std::u16string wide = fs::FromUtf8(text);
  return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

// Same result as the loop condition "start <= size" would give: empty labels are dropped, so
// "corp.example" gives "DC=corp,DC=example" and "" gives "".
std::string DomainDn(const std::string& dns_domain) {
  std::string dn;
  std::size_t start = 0;
  while (start < dns_domain.size()) {
    std::size_t dot = dns_domain.find('.', start);
    if (dot == std::string::npos) dot = dns_domain.size();
    if (dot > start) dn += (dn.empty() ? "DC=" : ",DC=") + dns_domain.substr(start, dot - start);
    start = dot + 1;
  }
  return dn;
}

// The full name of the user database's comment field (its first comma-separated part).
std::string FullName(UserId uid) {
  // getpwuid_r stores the entry's strings in this buffer. A failure, a missing entry or no comment
  // field all give the empty text, and DisplayName then falls back to the account name.
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_gecos) {
    return std::string();
  }
  std::string gecos = result->pw_gecos;
  // A comment field of "Build Agent,Lab 2" gives "Build Agent"; one with no comma is taken whole.
  return gecos.substr(0, gecos.find(','));
}

std::string ComputerNetBiosName() {
  char buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof(buffer);
  // GetComputerNameA sets size to the characters written without the NUL; if the call fails the
  // name is "LOCALHOST".
  return GetComputerNameA(buffer, &size) ? std::string(buffer, size) : "LOCALHOST";
}

// A GUID text made from a SID text (FNV-1a over the text, spread over the 16 bytes), so an
// object keeps its GUID.
std::string GuidOf(const std::string& sid) {
  unsigned char bytes[16];
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 16; ++i) {
    // The hash runs on across all 16 rounds, and each round appends a different letter ('a' to
    // 'p'), so the bytes differ while the same SID always gives the same GUID.
    for (char c : sid + static_cast<char>('a' + i)) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
    bytes[i] = static_cast<unsigned char>(hash >> 24);
  }
  char text[40];
  // The braced 8-4-4-4-12 form is 38 characters plus the NUL, which fits in the 40-byte buffer.
  std::snprintf(text, sizeof(text),
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

class NameTranslator final : public IADsNameTranslate {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // All three interfaces are served by one object at one address, so each successful query adds
    // one reference.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IADsNameTranslate) {
      AddRef();
      *object = static_cast<IADsNameTranslate*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // The private destructor means Release at zero is the only way an instance is destroyed.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, WCHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT put_ChaseReferral(std::int32_t) override { return S_OK; }

  // Paths are compared lowercased: a domain path matches the NT or DNS domain name, a server path
  // matches the controller's short or DNS name, and a global-catalogue path matches any name. The
  // domain info is captured here and kept for later Set and Get calls.
  HRESULT Init(std::int32_t init_type, BSTR path) override {
    const MachineDomainInfo info = GetMachineDomainInfo();
    const std::string text = Lower(Narrow(path));
    bool known = false;
    if (init_type == ADS_NAME_INITTYPE_DOMAIN) {
      known = text == Lower(info.nt_domain) || text == info.dns_domain;
    } else if (init_type == ADS_NAME_INITTYPE_SERVER) {
      known = text == info.controller || text == info.controller + "." + info.dns_domain;
    } else if (init_type == ADS_NAME_INITTYPE_GC) {
      known = true;
    }
    if (!info.joined || !known) return HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN);
    domain_ = info;
    initialised_ = true;
    return S_OK;
  }

  // The user, domain and password arguments are ignored.
  HRESULT InitEx(std::int32_t init_type, BSTR path, BSTR, BSTR, BSTR) override {
    return Init(init_type, path);
  }

  HRESULT Set(std::int32_t set_type, BSTR path) override {
    if (!initialised_) return E_UNEXPECTED;
    if (set_type != ADS_NAME_TYPE_NT4) return E_INVALIDARG;
    // Cleared first, so a failed Set leaves Get answering E_UNEXPECTED rather than returning the
    // previous name.
    set_ = false;
    const std::string text = Narrow(path);
    const std::size_t slash = text.find('\\');
    if (slash == std::string::npos || Lower(text.substr(0, slash)) != Lower(domain_.nt_domain)) {
      return HRESULT_FROM_WIN32(ERROR_NONE_MAPPED);
    }
    const std::string account = text.substr(slash + 1);
    const std::string computer = ComputerNetBiosName();
    // "CORP\HOST$" is this computer, matched case-insensitively; its SID is the machine SID domain
    // with a "-computer" suffix, and account_ keeps the name without the "$".
    if (Lower(account) == Lower(computer) + "$") {
      computer_ = true;
      account_ = computer;
      sid_ = "S-1-5-21-" + MachineSidDomain() + "-computer";
      set_ = true;
      return S_OK;
    }
    // A user of this machine, by its account name.
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* result = nullptr;
    // uid 0 is refused, so only non-root users of the user database map.
    if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        !result || result->pw_uid == 0) {
      return HRESULT_FROM_WIN32(ERROR_NONE_MAPPED);
    }
    computer_ = false;
    account_ = result->pw_name;
    uid_ = result->pw_uid;
    sid_ = SidTextOfUid(uid_);
    set_ = true;
    return S_OK;
  }

  HRESULT Get(std::int32_t format_type, BSTR* path) override {
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    if (!set_) return E_UNEXPECTED;
    std::string name;
    switch (format_type) {
      case ADS_NAME_TYPE_1779:
        // A user "svc" whose full name is "Build Agent" in corp.example gives "CN=Build
        // Agent,CN=Users,DC=corp,DC=example".
        name = "CN=" + DisplayName() + (computer_ ? ",CN=Computers," : ",CN=Users,") +
               DomainDn(domain_.dns_domain);
        break;
      case ADS_NAME_TYPE_NT4:
        name = domain_.nt_domain + "\\" + account_ + (computer_ ? "$" : "");
        break;
      case ADS_NAME_TYPE_DISPLAY:
        name = DisplayName();
        break;
      case ADS_NAME_TYPE_GUID:
        name = GuidOf(sid_);
        break;
      case ADS_NAME_TYPE_USER_PRINCIPAL_NAME:
        name = account_ + (computer_ ? "$@" : "@") + domain_.dns_domain;
        break;
      default:
        return E_INVALIDARG;
    }
    *path = Wide(name);
    return *path ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT SetEx(std::int32_t, VARIANT) override { return E_NOTIMPL; }
  HRESULT GetEx(std::int32_t, VARIANT* path) override {
    if (path) VariantInit(path);
    return E_NOTIMPL;
  }

 private:
  ~NameTranslator() = default;

  std::string DisplayName() const {
    if (computer_) return account_;
    const std::string full = FullName(uid_);
    return full.empty() ? account_ : full;
  }

  std::atomic<ULONG> references_{1};
  MachineDomainInfo domain_;
  bool initialised_ = false;
  bool set_ = false;
  bool computer_ = false;
  std::string account_;
  UserId uid_ = 0;
  std::string sid_;
};

}  // namespace

// The new object starts with one reference, QueryInterface adds one on success, and Release drops
// the first. The caller then holds the only reference, and a failed query deletes the object.
HRESULT CreateNameTranslator(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // A machine that is not joined has no translator; callers see the class as not registered.
  if (!GetMachineDomainInfo().joined) return REGDB_E_CLASSNOTREG;
  auto* translator = new NameTranslator;
  const HRESULT result = translator->QueryInterface(iid, object);
  translator->Release();
  return result;
}

}  // namespace plat
