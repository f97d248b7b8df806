// Records of the upgrade pipe, to both ends: the input is one record's bytes (cut or padded to
// the record's size), taken as a request by the partner and as the reply the privileged instance
// reads.
//
// Checks: the partner answers codes 19 and 23 only, with their reply codes and an answer byte of
// 0 or 1, changes nothing else of the record, and asks about codes only as the record holds them
// with their NULs; the privileged instance takes "yes" only from a reply of the right code.
#include <cstring>
#include <string>

#include "common/kit/msi_proxy.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/runtime/com_string.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "programs/upgradesvc/upgrade_pipe.h"

namespace {

class AnswersC : public UpgradeAnswersI {
 public:
  explicit AnswersC(bool yes) : yes_(yes) {}
  bool ProductInstalled(const std::string& product) override {
    FUZZ_CHECK(product.size() < upgrade_record::kProductCode.size);
    FUZZ_CHECK(product.find('\0') == std::string::npos);
    ++asked;
    return yes_;
  }
  bool PatchApplied(const std::string& product, const std::string& patch) override {
    FUZZ_CHECK(product.size() < upgrade_record::kProductCode.size);
    FUZZ_CHECK(patch.size() < upgrade_record::kPatchCode.size);
    ++asked;
    return yes_;
  }
  int asked = 0;

 private:
  bool yes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ServiceRecordC record;
  std::memcpy(record.Data(), data, size < record.Size() ? size : record.Size());
  const bool yes = size > 0 && (data[size - 1] & 1) != 0;

  // The partner's end.
  ServiceRecordC answered = record;
  AnswersC answers(yes);
  const PartnerStepE step = AnswerUpgradeRecord(&answered, &answers);
  const std::int32_t code = record.Code();
  if (code == 19 || code == kPatchAppliedRequest) {
    FUZZ_CHECK(step == PartnerStepE::kAnswered);
    FUZZ_CHECK(answered.Code() == code + 1);
    const std::size_t at = code == 19 ? upgrade_record::kInstalled : upgrade_record::kApplied;
    FUZZ_CHECK(answered.ByteAt(at) <= 1);
    if (answers.asked == 0) FUZZ_CHECK(answered.ByteAt(at) == 0);
    for (std::size_t i = 4; i < record.Size(); ++i) {
      if (i != at) FUZZ_CHECK(answered.ByteAt(i) == record.ByteAt(i));
    }
  } else {
    FUZZ_CHECK(step == (code == kUpgradeEndRecord ? PartnerStepE::kEnd : PartnerStepE::kIgnored));
    FUZZ_CHECK(std::memcmp(answered.Data(), record.Data(), record.Size()) == 0);
    FUZZ_CHECK(answers.asked == 0);
  }

  // The privileged instance's end: the record is the partner's reply.
  env_test::FakeClientProxyC proxy;
  proxy.AddReply(record);
  proxy.AddReply(record);
  env_test::WorkerRunScope scope(&proxy);
  const bool applied = IsPatchApplied("{00000000-0000-0000-0000-000000000001}",
                                      "{00000000-0000-0000-0000-000000000002}");
  FUZZ_CHECK(applied == (code == kPatchAppliedReply && record.ByteAt(upgrade_record::kApplied) != 0));
  const bool installed =
      IsProductInstalled(QVTStringC::FromText("{00000000-0000-0000-0000-000000000003}"));
  FUZZ_CHECK(!installed || (code == 20 && record.ByteAt(upgrade_record::kInstalled) != 0));
  return 0;
}
