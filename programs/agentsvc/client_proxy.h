// The requester as the agent reaches it in a worker run: over the worker's pipe object, which
// the proxy does not own.
#pragma once

#include "common/svc_api/client_proxy.h"

class ServicePipeC;

class ClientProxyC : public svc_ClientProxyI {
 public:
  explicit ClientProxyC(ServicePipeC* pipe) : pipe_(pipe) {}

  bool Write(const ServiceRecordC& record) override;
  bool Read(ServiceRecordC* record) override;
  // The pipe's own answers: a caller that could not take on the user's identity must not go on
  // as if it had.
  bool ImpersonateClient() override;
  bool Revert() override;

 private:
  ServicePipeC* pipe_;
};
