// What the agent reaches its requester through in a worker run: the worker end of the pipe to
// the program that asked for the run. The kit context holds one while the run has a requester.
#pragma once

class ServiceRecordC;

class svc_ClientProxyI {
 public:
  // Sends one whole record. False when it could not be sent.
  virtual bool Write(const ServiceRecordC& record) = 0;
  // Receives one whole record into the buffer (emptied first). False when no whole record came.
  virtual bool Read(ServiceRecordC* record) = 0;
  // The calling thread takes on the requester's identity until Revert. False when it could not.
  virtual bool ImpersonateClient() = 0;
  virtual bool Revert() = 0;
  virtual ~svc_ClientProxyI() = default;
};
