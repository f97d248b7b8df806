// zud_BlockDigesterC: feeds the blocks a download writes to a digester on a thread of its own, so
// that the digest is computed while the next bytes arrive instead of between two reads.
//
// The writer hands over a filled block and gets back an empty one of the same capacity: a small
// fixed set of buffers goes round between the two threads, so nothing is allocated per block and
// at most kDigestQueueBlocks blocks wait. Handing over waits while all of them wait. The digester
// sees the blocks whole and in the order they were handed over. The helper thread touches no file
// and calls nothing but the digester's Update.
//
// Without a helper thread (the system refused one) every block is digested on the caller's
// thread as it is handed over: the digest is the same.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class DigesterI;

// The blocks that may wait for the digester at one time.
inline constexpr std::size_t kDigestQueueBlocks = 8;

class zud_BlockDigesterC {
 public:
  // The digester is not owned; it must stay until this object is gone. Each buffer handed back
  // has room for block_capacity bytes.
  zud_BlockDigesterC(DigesterI* digester, std::size_t block_capacity);
  // Digests what still waits, then ends the helper thread.
  ~zud_BlockDigesterC();
  zud_BlockDigesterC(const zud_BlockDigesterC&) = delete;
  zud_BlockDigesterC& operator=(const zud_BlockDigesterC&) = delete;

  // Takes the block's bytes for the digester and leaves an empty buffer in its place.
  void Hand(std::vector<char>& block);
  // Returns once every block handed over has gone through the digester's Update.
  void Drain();

 private:
  void Run();

  DigesterI* digester_;
  std::mutex lock_;
  std::condition_variable work_ready_;  // a block waits, or the thread is to end
  std::condition_variable work_done_;   // a buffer came back
  // A ring: the waiting blocks from first_ on, count_ of them, the oldest being digested; the
  // other places hold the empty buffers that go back to the writer.
  std::array<std::vector<char>, kDigestQueueBlocks> ring_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool ending_ = false;
  std::thread thread_;
};
