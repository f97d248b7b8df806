/*
 * Each call goes straight to the worker's pipe object and returns its answer, impersonation and
 * revert included.
 */
#include "programs/agentsvc/client_proxy.h"

#include "programs/agentsvc/service_pipe.h"

bool ClientProxyC::Write(const ServiceRecordC& record) { return pipe_->WriteRecord(record); }

bool ClientProxyC::Read(ServiceRecordC* record) { return pipe_->ReadRecord(record); }

bool ClientProxyC::ImpersonateClient() { return pipe_->ImpersonateClient(); }

bool ClientProxyC::Revert() { return pipe_->Revert(); }
