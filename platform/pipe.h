// Named pipes: "\\.\pipe\NAME" in byte mode, served by the process that created the pipe.
//
// A pipe is a Unix domain stream socket in the machine root's run/pipe/, a folder that root (or
// the owner of a private machine root) makes with mode 01777: every user makes pipes there, and
// the sticky bit keeps any user from removing or replacing another's socket. The socket file is
// named after the pipe name folded to lower case (pipe names ignore case), with '%', '/', '\',
// '#' and a leading '.' written as %XX; a name whose file name would be longer than 64 bytes is
// stored under "#" and a hash of it, since a socket's path is limited to 107 bytes (the layer
// reaches the folder through a descriptor, so the machine root's own path never counts). The
// socket belongs to the server's user and is 0600 (only that user, and root, may connect) unless
// the security attributes carry a descriptor with a present but null DACL, which lets every user
// connect (0666). Windows would let other users open a pipe of the default DACL for reading; a
// socket cannot be opened for reading alone, so here they cannot open it at all.
//
// The first instance of a name binds the socket; the process's further instances of that name
// share it, up to the first instance's maximum. A name that a live server of another process
// holds cannot be created again (ERROR_ACCESS_DENIED), except that an administrator's server
// takes a name over from a user who is not one, whatever that user put there (a live socket is
// replaced, a folder moved aside under a name no pipe has), so that no user can squat a name that
// root's service or its worker is about to create; a socket that no server listens on any longer
// is replaced. A client that must reach a particular server still checks the server's user
// (SO_PEERCRED of its socket): a user's socket may hold the name until the administrator's server
// takes it.
//
// Each connection starts with one byte each way before the pipe's own bytes: the client sends
// 'P'; the server's process answers 'A' when it gave the client a listening instance and 'B' when
// every instance was busy, and closes. A thread of the server's process answers, so a client
// connects whether or not a server thread waits in ConnectNamedPipe, as on Windows. The client's
// process id, user and groups are the kernel's (SO_PEERCRED, SO_PEERGROUPS) as of its connect.
// The thread waits for at most 8 greetings of one user at a time (256 in all), each for 5
// seconds at most; a user's further connections are closed at once, so that one user's
// connections that never greet keep no other user's client from being greeted.
//
// The calls of the file-system area work on pipe handles: CreateFileW and CreateFileA open a
// client ("\\.\pipe\NAME"; ERROR_FILE_NOT_FOUND for a pipe that does not exist or another
// "\\.\" device, ERROR_PIPE_BUSY while no instance listens, ERROR_ACCESS_DENIED when the socket
// refuses the user); ReadFile waits for at least one byte and returns what has arrived, up to
// the count (a sender's single write may arrive in pieces; a reader that needs a whole record
// reads until it has it), and fails with ERROR_BROKEN_PIPE once the other end is gone and
// everything it sent has been read; WriteFile writes all its bytes (ERROR_NO_DATA when the other
// end is gone); FlushFileBuffers waits until the other end has read everything written to it, at
// most kPipeFlushBoundMs (then ERROR_SEM_TIMEOUT), so that no client can hold a server for long
// by never reading; CloseHandle closes the end. On a server instance that has no client the
// calls fail with ERROR_PIPE_LISTENING (before its client came) or ERROR_PIPE_NOT_CONNECTED
// (after DisconnectNamedPipe). Overlapped input and output are not offered
// (ERROR_INVALID_PARAMETER).
#pragma once

#include "platform/fs.h"
#include "platform/security.h"

namespace plat {

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;

inline constexpr DWORD PIPE_WAIT = 0x00000000;
inline constexpr DWORD PIPE_NOWAIT = 0x00000001;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;

// The longest FlushFileBuffers waits for the other end to read.
inline constexpr DWORD kPipeFlushBoundMs = 5000;

// CreateNamedPipeW: a new server instance of the pipe, listening for a client at once; closed
// with CloseHandle (the last instance's close removes the socket). Only byte mode with blocking
// calls: PIPE_TYPE_MESSAGE, PIPE_READMODE_MESSAGE and PIPE_NOWAIT fail with
// ERROR_INVALID_PARAMETER, as do an open mode without access and a maximum of 0 or above 255
// (PIPE_UNLIMITED_INSTANCES). PIPE_ACCESS_INBOUND instances only read, OUTBOUND ones only
// write. A name not of the form "\\.\pipe\NAME" fails with ERROR_INVALID_NAME; a further
// instance beyond the maximum with ERROR_PIPE_BUSY; a further one with
// FILE_FLAG_FIRST_PIPE_INSTANCE, or a name another server holds (above), with
// ERROR_ACCESS_DENIED. The buffer sizes and the default time-out are not used: the kernel's
// socket buffers hold more than two records of the service pipe each way.
HANDLE CreateNamedPipeW(const WCHAR* name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout_ms,
                        const SECURITY_ATTRIBUTES* security);
HANDLE CreateNamedPipeA(const char* name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout_ms,
                        const SECURITY_ATTRIBUTES* security);

// ConnectNamedPipe: waits, without a time-out as on Windows, until a client is connected to the
// instance. FALSE with ERROR_PIPE_CONNECTED when one already is (it came before the call), with
// ERROR_NO_DATA when the client has come and gone already (disconnect first), with
// ERROR_BROKEN_PIPE when the handle is closed meanwhile. A disconnected instance listens again.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);

// DisconnectNamedPipe: ends the instance's connection, also when its client is gone already;
// what the client had not read is lost. The instance then takes no client until the next
// ConnectNamedPipe. FALSE with ERROR_PIPE_LISTENING for an instance that has had no client yet
// (it keeps listening), ERROR_INVALID_FUNCTION for a client's handle.
BOOL DisconnectNamedPipe(HANDLE pipe);

// PeekNamedPipe: copies up to size bytes of what has arrived without taking them (buffer may be
// null) and tells how many arrived in all; it never waits. FALSE with ERROR_BROKEN_PIPE once the
// other end is gone and nothing is left to read. Byte mode: *bytes_left_this_message is 0.
BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* bytes_read,
                   DWORD* total_bytes_available, DWORD* bytes_left_this_message);

// The waits (WaitForSingleObject, WaitForMultipleObjects, MsgWaitForMultipleObjects of sync.h)
// take a pipe handle as signalled while a read would not wait: something has arrived, the other
// end is gone, or the instance has no client. Waiting takes nothing. (Windows signals a file
// handle when its input or output completes; a pipe's reader that waits with its window messages
// needs to wake when its data comes.)

// ImpersonateNamedPipeClient: the calling thread impersonates the user of the instance's
// client, with the client's primary group and supplementary groups (see security.h) until
// RevertToSelf. FALSE with ERROR_PIPE_LISTENING or ERROR_PIPE_NOT_CONNECTED without a client,
// ERROR_INVALID_FUNCTION for a client's handle, ERROR_PRIVILEGE_NOT_HELD when the process is not
// root and the client is another user.
BOOL ImpersonateNamedPipeClient(HANDLE pipe);

// GetNamedPipeClientProcessId: the process id of the instance's client, as the kernel reported it
// when the client connected (SO_PEERCRED), whatever the client says of itself. FALSE with
// ERROR_PIPE_LISTENING or ERROR_PIPE_NOT_CONNECTED without a client, ERROR_INVALID_FUNCTION for a
// client's handle, ERROR_INVALID_PARAMETER for a null output. ProcessIdToSessionId
// (platform/terminal_services.h) gives that process's session.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* process_id);

// GetNamedPipeServerProcessId: on a client's handle, the process id of the server as the kernel
// reported it when the client connected (SO_PEERCRED), whatever the server says of itself. FALSE
// with ERROR_INVALID_FUNCTION for a server's handle, ERROR_INVALID_PARAMETER for a null output.
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* process_id);

// The SID text of the server's user on a client's handle, as the kernel reported it when the
// client connected (Windows asks the token of the process GetNamedPipeServerProcessId names): a
// client that must reach a particular server checks it before it sends anything. FALSE as
// GetNamedPipeServerProcessId fails.
BOOL GetNamedPipeServerUserSid(HANDLE pipe, std::string* sid);

}  // namespace plat
