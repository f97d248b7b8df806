/*
 * Runs a scripted fake of the download service as a Python child process that listens on a Unix
 * socket under the given root. The script accepts one connection and expects a one-byte 'P'
 * greeting, which it answers with 'A'. It then runs the steps in order: each expect must equal,
 * byte for byte, a record the script builds (little-endian, zero everywhere else), and each reply
 * builds a record with non-zero filler in header bytes 0-3 and 6-7 and in unused fields. Start
 * must come first; Verdict then reads the final line and reaps the child.
 */
#include "agent/download/client/download_service_fake_test_util.h"

#include <vector>

#include "platform/testing/run_program.h"

namespace download_testing {

namespace {

// The service's program (the steps are described in the header). It prints "listening" once the
// socket is bound and "ok" when every step held, else the first difference, and exits 5.
constexpr const char* kServiceScript = R"(
import json, os, socket, struct, sys, time
path, steps = sys.argv[1], json.loads(sys.argv[2])
SIZE = 8216
folder = os.path.dirname(path)
os.makedirs(os.path.dirname(folder), mode=0o755, exist_ok=True)
os.makedirs(folder, exist_ok=True)
os.chmod(folder, 0o1777)
if os.path.exists(path):
    os.unlink(path)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
os.chmod(path, 0o666)
server.listen(4)
print('listening', flush=True)
conn, _ = server.accept()
conn.settimeout(30)
if conn.recv(1) != b'P':
    print('no greeting', flush=True); sys.exit(5)
conn.sendall(b'A')

def read_exactly(n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data

def text(r, at, value):
    data = value.encode('utf-8')
    struct.pack_into('<H', r, at, len(data))
    r[at + 2:at + 2 + len(data)] = data

def request(s):
    r = bytearray(SIZE)
    t = s['type']
    struct.pack_into('<H', r, 4, t)
    if t in (0x200, 0x201, 0x205):
        text(r, 8, s['path'])
        digest = bytes.fromhex(s.get('digest', ''))
        struct.pack_into('<HH', r, 1034, s.get('alg', 0), len(digest))
        r[1038:1038 + len(digest)] = digest
        struct.pack_into('<q', r, 1072, s.get('size', 0))
        if t != 0x201:
            act = s.get('activity', 0)
            struct.pack_into('<HBBBB', r, 1080, s.get('value', 0), s.get('gzip', 0),
                             s.get('windows', 0), act, act)
    elif t == 0x202:
        struct.pack_into('<H', r, 8, s['count'])
    elif t == 0x203:
        text(r, 8, s['url'])
    return bytes(r)

def reply(s):
    r = bytearray(b'\xab' * 8) + bytearray(SIZE - 8)
    t = s['type']
    struct.pack_into('<HH', r, 4, t, 0xCDEF)
    if t == 0x101:
        struct.pack_into('<H', r, 8, s['count'])
    elif t == 0x102:
        data = s['text'].encode('utf-8')
        struct.pack_into('<IiH', r, 8, s['code'], s['severity'], s.get('text_length', len(data)))
        r[18:18 + len(data)] = data
    elif t == 0x104:
        name = s.get('name', '').encode('utf-8')
        struct.pack_into('<HH', r, 8, 0x7777, s.get('name_length', len(name)))
        r[12:12 + len(name)] = name
        struct.pack_into('<qqqqIIH', r, 1040, s.get('total', 0), s.get('done', 0),
                         s.get('first', 0), s.get('second', 0), 0x99999999,
                         s.get('value32', 0), s.get('value16', 0))
    return bytes(r)

for number, s in enumerate(steps):
    op = s['op']
    if op == 'expect':
        want = request(s)
        got = read_exactly(SIZE)
        if got != want:
            at = next((i for i in range(min(len(got), SIZE)) if got[i] != want[i]), len(got))
            print('step %d: record differs at byte %d (%d bytes came)' % (number, at, len(got)),
                  flush=True)
            sys.exit(5)
    elif op == 'reply':
        data = reply(s)[:s.get('cut', SIZE)]
        piece = s.get('piece', SIZE)
        try:
            for i in range(0, len(data), piece):
                conn.sendall(data[i:i + piece])
                if piece < SIZE:
                    time.sleep(s.get('gap', 0.01))
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client has closed; the eof step says whether it should have
    elif op == 'close':
        conn.close()
    elif op == 'eof':
        try:
            rest = conn.recv(SIZE)
        except ConnectionResetError:
            rest = b''
        if rest:
            print('step %d: %d more bytes came' % (number, len(rest)), flush=True)
            sys.exit(5)
print('ok', flush=True)
)";

}  // namespace

// The socket lies two folders below root_path. The script creates both, makes the last one
// world-writable with the sticky bit, and removes any old socket before binding.
FakeDownloadServiceC::FakeDownloadServiceC(const std::string& root_path)
    : socket_path_(root_path + "/run/pipe/veldrane download service") {}

FakeDownloadServiceC::~FakeDownloadServiceC() = default;

std::string FakeDownloadServiceC::Start(const std::string& steps) {
  // Checked here as well, so that Start returns a message instead of trying to spawn a missing
  // program.
  if (!plat::testing::HaveProgram(plat::testing::Python())) return "the fake service needs python3";
  // The arguments are the script, the socket path and the JSON steps, which the script reads as
  // sys.argv[1] and sys.argv[2].
  program_ = std::make_unique<plat::testing::SpawnedProgram>(
      std::vector<std::string>{plat::testing::Python(), "-c", kServiceScript, socket_path_, steps});
  std::string line;
  // The child closed its output or exited before printing anything.
  if (!program_->ReadLine(&line)) return "the service did not start";
  // Any first line other than "listening" is returned as the failure message.
  return line == "listening" ? "" : line;
}

// Returns the fake's last line: "ok" when every step held, or the first difference, such as a step
// number with the byte where the record differed. The fake exits with 5 after such a difference.
std::string FakeDownloadServiceC::Verdict() {
  // Verdict called without a successful Start.
  if (program_ == nullptr) return "<not started>";
  std::string line;
  // The wait is bounded, so a fake still blocked in a step yields "<no verdict>" instead of
  // hanging the test.
  if (!program_->ReadLine(&line, 30000)) line = "<no verdict>";
  // Reaps the child once its final line has been read.
  program_->Wait();
  return line;
}

}  // namespace download_testing
