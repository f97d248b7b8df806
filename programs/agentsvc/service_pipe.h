// The pipe object of both ends of the agent's service: the service host serves the service pipe
// with it, a worker serves its pipe to the requester with it. One record at a time goes either
// way (see common/svc_api/service_record.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs.h"

class ServiceRecordC;

class ServicePipeC {
 public:
  ServicePipeC() = default;
  ServicePipeC(const ServicePipeC&) = delete;
  ServicePipeC& operator=(const ServicePipeC&) = delete;
  ~ServicePipeC() { Close(); }

  // Opens the pipe: as its server (a new instance every user may connect to), or as a client.
  // A handle still open is closed first. On failure the pipe stays closed (IsOpen false).
  void Open(const char* name, bool server);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  bool IsServer() const { return server_; }

  // Server end: waits until a client is connected (one that came before the call will do).
  void WaitForClient();
  // Server end: lets the client read what was sent (within the layer's bound), then ends the
  // connection, so that the next WaitForClient takes a new client.
  void Disconnect();
  // Server end: the calling thread takes on the client's identity, until Revert. The other end,
  // or a server end that is not open, has nothing to take on: true, nothing changes.
  bool ImpersonateClient();
  bool Revert();

  // Sends one whole record: false when it could not be written; true with no pipe open.
  bool WriteRecord(const ServiceRecordC& record);
  // Empties the record, then waits for the other end (pumping the thread's window messages) and
  // reads one whole record. False when the pipe is not open, or the read fails or the other end
  // goes before the whole record came: the record is then left empty, never part of one.
  bool ReadRecord(ServiceRecordC* record);
  // Returns once data has arrived or the pipe has failed, handing the thread's window messages
  // on meanwhile (to the current context's interaction manager when it has one).
  void WaitForData();
  // Server end: reads one whole record as ReadRecord does, but gives up (false, the record left
  // empty) when it has not come whole within the time or when the cancel event (may be null) is
  // signalled first. No window messages are handed on: for a thread that has none.
  bool ReadRecordWithin(ServiceRecordC* record, plat::DWORD timeout_ms, plat::HANDLE cancel);
  // Server end: the connected client's process id as the kernel reported it when it connected
  // (never what the client says of itself). False without a client.
  bool GetClientProcessId(std::uint32_t* process_id) const;
  // Server end: the SID text of the connected client's user, as the kernel reported it (taken
  // while the calling thread impersonates the client). False without a client, or when the
  // client cannot be impersonated.
  bool GetClientUser(std::string* sid);
  // Client end: the SID text of the server's user, as the kernel reported it at the connect. A
  // client that must reach the service checks it before it sends anything. False when not open.
  bool GetServerUser(std::string* sid) const;
  // Hands the open end, with its client, to another pipe object (whose own end is closed first);
  // this one is closed then, and may open a further instance of the pipe while the other serves.
  void HandOverTo(ServicePipeC* other);

  // The spare block that the out-of-memory handler frees before it reports.
  void ReserveSpareMemory();
  void ReleaseSpareMemory() { spare_.reset(); }

 private:
  bool server_ = false;
  plat::HANDLE handle_ = nullptr;
  std::unique_ptr<char[]> spare_;
};

// The process's pipe object: the service pipe in the service host, the worker's pipe to its
// requester in a worker.
ServicePipeC& GetServicePipe();
