// The HOSTENT that a host lookup lays out in its caller's buffer, from an answer read out of a
// hosts file: the input is a buffer size (two bytes), a name up to the first line feed, and the
// hosts file's text.
//
// Checks: a buffer smaller than the size needed is left as it was; otherwise the record's name,
// aliases and addresses are the answer's, every pointer lies inside the bytes needed, and nothing
// past them is written. A name the file gives has a canonical name and an address; the reverse
// lookup of that address finds a line.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/linux/net_lookup_internal.h"
#include "platform/net.h"

namespace {

constexpr unsigned char kUntouched = 0x5A;
constexpr std::size_t kGuard = 64;

bool Inside(const void* pointer, std::size_t bytes, const char* start, std::size_t size) {
  const char* at = static_cast<const char*>(pointer);
  return at >= start && at + bytes <= start + size;
}

// A null-ended pointer list of count entries inside the bytes needed, each entry passing check.
template <typename CheckF>
void CheckList(char** list, std::size_t count, const char* buffer, std::size_t needed,
               CheckF check) {
  for (std::size_t i = 0;; ++i) {
    char* entry;
    FUZZ_CHECK(Inside(list + i, sizeof entry, buffer, needed));
    std::memcpy(&entry, list + i, sizeof entry);
    if (i == count) {
      FUZZ_CHECK(entry == nullptr);
      return;
    }
    check(entry, i);
  }
}

// The buffer holds the answer, laid out within its first `needed` bytes.
void CheckAnswer(const plat::net::HostAnswer& answer, const char* buffer, std::size_t needed) {
  plat::HOSTENT host;
  std::memcpy(&host, buffer, sizeof host);
  FUZZ_CHECK(host.h_addrtype == plat::kAfInet && host.h_length == 4);
  FUZZ_CHECK(Inside(host.h_name, answer.name.size() + 1, buffer, needed));
  FUZZ_CHECK(std::memcmp(host.h_name, answer.name.c_str(), answer.name.size() + 1) == 0);
  CheckList(host.h_aliases, answer.aliases.size(), buffer, needed, [&](char* alias, std::size_t i) {
    FUZZ_CHECK(Inside(alias, answer.aliases[i].size() + 1, buffer, needed));
    FUZZ_CHECK(std::memcmp(alias, answer.aliases[i].c_str(), answer.aliases[i].size() + 1) == 0);
  });
  CheckList(host.h_addr_list, answer.addresses.size(), buffer, needed,
            [&](char* address, std::size_t i) {
              FUZZ_CHECK(Inside(address, 4, buffer, needed));
              FUZZ_CHECK(std::memcmp(address, &answer.addresses[i], 4) == 0);
            });
}

void CheckLayout(const plat::net::HostAnswer& answer, std::size_t size) {
  const std::size_t needed = plat::net::FillHostent(answer, nullptr, 0);
  // Pointer-sized units keep the record's pointer arrays aligned, as a caller's heap buffer is.
  std::vector<char*> storage((size + kGuard + sizeof(char*) - 1) / sizeof(char*));
  char* buffer = reinterpret_cast<char*>(storage.data());
  std::memset(buffer, kUntouched, size + kGuard);
  FUZZ_CHECK(plat::net::FillHostent(answer, buffer, size) == needed);
  const std::size_t untouched_from = needed <= size ? needed : 0;
  for (std::size_t i = untouched_from; i < size + kGuard; ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(buffer[i]) == kUntouched);
  }
  if (needed <= size) CheckAnswer(answer, buffer, needed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::size_t buffer_size = input.Word16() % 4096;
  const std::string name = input.TextUntil('\n');
  const std::string hosts = input.Rest();

  // An arbitrary name with arbitrary aliases and addresses taken from the rest of the input.
  plat::net::HostAnswer made;
  made.name = name;
  for (std::size_t at = 0; at + 4 <= hosts.size() && made.addresses.size() < 64; at += 7) {
    std::uint32_t address;
    std::memcpy(&address, hosts.data() + at, 4);
    made.addresses.push_back(address);
  }
  for (std::size_t at = 0; at < hosts.size() && made.aliases.size() < 16; at += 11) {
    made.aliases.push_back(hosts.substr(at, 9));
  }
  CheckLayout(made, buffer_size);

  plat::net::HostAnswer answer;
  if (plat::net::HostsFindName(hosts, name, &answer)) {
    FUZZ_CHECK(!answer.name.empty() && !answer.addresses.empty());
    CheckLayout(answer, buffer_size);
    plat::net::HostAnswer reverse;
    FUZZ_CHECK(plat::net::HostsFindAddress(hosts, answer.addresses[0], &reverse));
    FUZZ_CHECK(reverse.addresses.size() == 1 && reverse.addresses[0] == answer.addresses[0]);
  }
  plat::net::HostsHoldMilliseconds(hosts, name);
  return 0;
}
