// File mappings of the paging file: named kernel objects (sync_names.cpp) whose memory follows the
// record in the object's file; an unnamed mapping's memory is a memfd of the process. Views are
// kept in a table of the process by their address, each holding its mapping alive.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/linux/security_internal.h"
#include "platform/linux/sync_internal.h"
#include "platform/memory.h"

namespace plat::sync {
namespace {

// Larger mappings than this are refused (ERROR_NOT_ENOUGH_MEMORY).
constexpr std::uint64_t kMaxMappingSize = std::uint64_t{1} << 40;

class MappingCore final : public ObjectCore {
 public:
  explicit MappingCore(std::u16string name) : ObjectCore(Kind::kMapping, std::move(name)) {}
  ~MappingCore() override {
    if (memory_fd_ >= 0) ::close(memory_fd_);
  }

  static std::shared_ptr<ObjectCore> Make(std::u16string name) {
    return std::make_shared<MappingCore>(std::move(name));
  }

  // The memory of a new named mapping: the file grows to hold it after the record (zero-filled),
  // readable by others only when the maker's descriptor said so.
  static void InitialiseRecord(ObjectRecord* record, int fd, const CreateParams& params) {
    record->section_size = params.section_size;
    record->section_protect = params.section_protect;
    // Without a descriptor, only the record fields are set; no file is sized or given permissions.
    if (fd < 0) return;
    (void)::ftruncate(fd, static_cast<off_t>(kRecordFileSize + params.section_size));
    (void)::fchmod(fd, params.readable_by_all ? 0644 : 0600);
  }

  void AdoptNew(const CreateParams& params) override {
    // Named mappings get their memory from InitialiseRecord, so only an unnamed one needs a memfd,
    // sized to the whole section. If creating or sizing it fails, memory_fd_ stays -1 and
    // MapViewOfFile later reports ERROR_NOT_ENOUGH_MEMORY.
    if (named()) return;
    memory_fd_ = ::memfd_create("mapping", MFD_CLOEXEC);
    if (memory_fd_ >= 0 && ::ftruncate(memory_fd_, static_cast<off_t>(params.section_size)) != 0) {
      ::close(memory_fd_);
      memory_fd_ = -1;
    }
  }

  // Not waitable: WaitableOfHandle turns mappings away before these are asked.
  Take TryTake(std::uint32_t) override { return Take::kNotSignalled; }
  bool IsSignalled(std::uint32_t) override { return false; }
  void Untake(std::uint32_t) override {}

  std::uint64_t size() { return record()->section_size; }
  // Both conditions must hold: the handle was not opened read-only (OpenMapping asks for read-only
  // when FILE_MAP_WRITE is absent), and the section was created as PAGE_READWRITE.
  bool writable() { return !read_only() && record()->section_protect == PAGE_READWRITE; }
  // The descriptor that holds the memory and where the memory starts in it; -1 when there is
  // none.
  int memory_fd(std::uint64_t* start) const {
    if (named()) {
      *start = kRecordFileSize;
      return fd();
    }
    *start = 0;
    return memory_fd_;
  }

 private:
  int memory_fd_ = -1;
};

struct View {
  std::shared_ptr<ObjectCore> mapping;
  // The byte count handed to munmap when the view is unmapped.
  std::size_t length;
};

struct Views {
  std::mutex lock;
  std::map<std::uintptr_t, View> by_address;
};

Views& ProcessViews() {
  static Views* views = new Views;  // lives until exit: views may outlive every handle
  return *views;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

HANDLE CreateMapping(HANDLE file, const SECURITY_ATTRIBUTES* security, DWORD protect,
                     DWORD size_high, DWORD size_low, const WCHAR* name) {
  if (file != INVALID_HANDLE_VALUE) {
    // Only paging-file sections can be made: a null file counts as an invalid handle, and any real
    // file is refused as not supported.
    return Fail(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_NOT_SUPPORTED);
  }
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE) return Fail(ERROR_INVALID_PARAMETER);
  // For example, size_high 1 and size_low 0x1000 give 0x100001000 bytes. Zero is refused, and so
  // is anything above 2^40, before any file is sized.
  const std::uint64_t size = (std::uint64_t{size_high} << 32) | size_low;
  if (size == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (size > kMaxMappingSize) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  CreateParams params;
  params.section_size = size;
  params.section_protect = protect;
  params.readable_by_all = HasNullDacl(security);
  bool existed = false;
  std::shared_ptr<ObjectCore> core = CreateObject(Kind::kMapping, name, &MappingCore::Make,
                                                  &MappingCore::InitialiseRecord, params, &existed);
  if (!core) return nullptr;
  HANDLE handle = HandleFor(std::move(core));
  // Opening an existing name still returns a handle but reports ERROR_ALREADY_EXISTS. When
  // HandleFor returns null, the last error is not touched here.
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMapping(DWORD access, BOOL inherit, const WCHAR* name) {
  // Inheritable handles are refused outright.
  if (inherit) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<ObjectCore> core =
      OpenObject(Kind::kMapping, name, &MappingCore::Make, (access & FILE_MAP_WRITE) == 0);
  return core ? HandleFor(std::move(core)) : nullptr;
}

}  // namespace
}  // namespace plat::sync

namespace plat {

HANDLE CreateFileMappingW(HANDLE file, const SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD size_high, DWORD size_low, const WCHAR* name) {
  return sync::CreateMapping(file, security, protect, size_high, size_low, name);
}

HANDLE CreateFileMappingA(HANDLE file, const SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD size_high, DWORD size_low, const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) return sync::Fail(ERROR_INVALID_NAME);
  // A null name is passed on as null, so the mapping stays unnamed.
  return sync::CreateMapping(file, security, protect, size_high, size_low,
                             name ? wide.c_str() : nullptr);
}

HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const WCHAR* name) {
  return sync::OpenMapping(access, inherit, name);
}

HANDLE OpenFileMappingA(DWORD access, BOOL inherit, const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) return sync::Fail(ERROR_INVALID_NAME);
  // A null name is passed on as null rather than as the converted string.
  return sync::OpenMapping(access, inherit, name ? wide.c_str() : nullptr);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    std::size_t bytes) {
  std::shared_ptr<sync::ObjectCore> core = sync::CoreOfHandle(mapping, sync::Kind::kMapping);
  if (!core) return nullptr;
  auto* section = static_cast<sync::MappingCore*>(core.get());
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !section->writable()) return sync::Fail(ERROR_ACCESS_DENIED);
  const std::uint64_t offset = (std::uint64_t{offset_high} << 32) | offset_low;
  // Offsets must be multiples of kAllocationGranularity.
  if (offset % kAllocationGranularity != 0) return sync::Fail(ERROR_MAPPED_ALIGNMENT);
  const std::uint64_t size = section->size();
  if (offset >= size) return sync::Fail(ERROR_INVALID_PARAMETER);
  // A zero byte count maps from the offset to the end: with a 0x30000-byte section, offset 0x10000
  // and bytes 0 map 0x20000 bytes.
  const std::uint64_t length = bytes == 0 ? size - offset : bytes;
  // This cannot underflow, because offset < size was checked above.
  if (length > size - offset) return sync::Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t start = 0;
  const int fd = section->memory_fd(&start);
  // The file must hold what is mapped, so that no access beyond its end can fault.
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 ||
      static_cast<std::uint64_t>(st.st_size) < start + offset + length) {
    return sync::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // MAP_SHARED makes writes reach the memfd or the object file, so every view of the same mapping
  // sees them.
  void* address = ::mmap(nullptr, static_cast<std::size_t>(length),
                         write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd,
                         static_cast<off_t>(start + offset));
  if (address == MAP_FAILED) {
    return sync::Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
  }
  sync::Views& views = sync::ProcessViews();
  std::lock_guard<std::mutex> guard(views.lock);
  // Keyed by the exact base address that mmap returned, so UnmapViewOfFile must be given that same
  // address.
  views.by_address[reinterpret_cast<std::uintptr_t>(address)] = {std::move(core),
                                                                 static_cast<std::size_t>(length)};
  return address;
}

BOOL UnmapViewOfFile(const void* address) {
  sync::View view;
  {
    sync::Views& views = sync::ProcessViews();
    std::lock_guard<std::mutex> guard(views.lock);
    auto it = views.by_address.find(reinterpret_cast<std::uintptr_t>(address));
    // An address that MapViewOfFile did not return, including one inside a view, is not in the
    // table.
    if (it == views.by_address.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return 0;
    }
    // The entry is moved out and erased under the lock, and munmap runs after the lock is
    // released. The mapping reference held in view is dropped only when the function returns.
    view = std::move(it->second);
    views.by_address.erase(it);
  }
  ::munmap(const_cast<void*>(address), view.length);
  return 1;
}

}  // namespace plat
