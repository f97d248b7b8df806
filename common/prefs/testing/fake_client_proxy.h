// Test support of a worker run: a requester that answers the records written to it from a table
// the test gives and keeps what was written, and a scope in which it is the current context's
// client proxy.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/prefs/kit_context.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/security.h"

namespace env_test {

// The requester's side of the worker pipe. Each record written takes the next answer of the
// table; with the table used up a write goes through and the read that follows fails. Every
// call is logged in order ("write <code>", "read", "impersonate", "revert").
class FakeClientProxyC : public svc_ClientProxyI {
 public:
  enum class OutcomeE { kReply, kWriteFails, kReadFails };

  struct AnswerT {
    OutcomeE outcome = OutcomeE::kReply;
    ServiceRecordC reply;
  };

  ~FakeClientProxyC() override {
    if (impersonating_) plat::RevertToSelf();
  }

  // Queues an answer: the reply record, or a failure of the next write or of the read after it
  // (the record is then not used).
  void AddAnswer(OutcomeE outcome, const ServiceRecordC& reply) {
    answers_.push_back({outcome, reply});
  }
  void AddReply(const ServiceRecordC& reply) { AddAnswer(OutcomeE::kReply, reply); }
  // Queues a reply of the code whose text field holds the text and its NUL.
  void AddTextReply(ServiceRecordCode code, ServiceRecordField field, const std::string& text) {
    ServiceRecordC reply;
    reply.Start(code);
    reply.SetTextAt(field, text);
    AddReply(reply);
  }
  // From now on ImpersonateClient really impersonates the user (the process must be root).
  void SetRequesterUser(plat::UserId uid) { requester_user_ = uid; }

  bool Write(const ServiceRecordC& record) override {
    calls_.push_back("write " + std::to_string(record.Code()));
    written_.push_back(record);
    pending_.reset();
    AnswerT answer;
    answer.outcome = OutcomeE::kReadFails;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    if (answer.outcome == OutcomeE::kWriteFails) return false;
    pending_ = answer;
    return true;
  }

  bool Read(ServiceRecordC* record) override {
    calls_.push_back("read");
    record->Clear();
    const std::optional<AnswerT> answer = pending_;
    pending_.reset();
    if (!answer || answer->outcome != OutcomeE::kReply) return false;
    *record = answer->reply;
    return true;
  }

  bool ImpersonateClient() override {
    calls_.push_back("impersonate");
    if (!requester_user_) return true;
    plat::HANDLE token = nullptr;
    {
      plat::ThreadTokenOverride acting(*requester_user_);
      if (!plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_READ, 1, &token)) {
        return false;
      }
    }
    impersonating_ = plat::ImpersonateLoggedOnUser(token) != 0;
    plat::CloseHandle(token);
    return impersonating_;
  }

  bool Revert() override {
    calls_.push_back("revert");
    impersonating_ = false;
    return plat::RevertToSelf() != 0;
  }

  const std::vector<ServiceRecordC>& Written() const { return written_; }
  // What the one record written says in the field: "<N written>" unless exactly one record was
  // written, "<code C>" when it is not of the code, "<no NUL>" when the field holds no text.
  std::string OnlyRequestText(ServiceRecordCode code, ServiceRecordField field) const {
    if (written_.size() != 1) return "<" + std::to_string(written_.size()) + " written>";
    if (!written_[0].Is(code)) return "<code " + std::to_string(written_[0].Code()) + ">";
    std::string text;
    return written_[0].TextAt(field, &text) ? text : "<no NUL>";
  }
  const std::vector<std::string>& Calls() const { return calls_; }
  std::size_t AnswersLeft() const { return answers_.size(); }

 private:
  std::deque<AnswerT> answers_;
  std::optional<AnswerT> pending_;
  std::vector<ServiceRecordC> written_;
  std::vector<std::string> calls_;
  std::optional<plat::UserId> requester_user_;
  bool impersonating_ = false;
};

// A requester that cannot be impersonated, and so cannot show that it is an administrator: its
// run is one for a requester without administrators' rights, also where the test is not root.
class UnprovenClientProxyC : public FakeClientProxyC {
 public:
  bool ImpersonateClient() override { return false; }
};

// For its lifetime the run is a worker run: a context pushed over the current one holds the
// proxy, which the scope does not own.
class WorkerRunScope {
 public:
  explicit WorkerRunScope(svc_ClientProxyI* proxy) : context_(GetCurrentContext()->PushCopy()) {
    context_->SetClientProxy(proxy);
  }
  ~WorkerRunScope() { context_->Pop(); }
  WorkerRunScope(const WorkerRunScope&) = delete;
  WorkerRunScope& operator=(const WorkerRunScope&) = delete;

  KRContextC* Context() const { return context_; }

 private:
  KRContextC* context_;
};

}  // namespace env_test
