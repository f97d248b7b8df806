#include "agent/download/client/block_digester.h"

#include <system_error>
#include <utility>

#include "common/files/digester.h"

zud_BlockDigesterC::zud_BlockDigesterC(DigesterI* digester, std::size_t block_capacity)
    : digester_(digester) {
  for (std::vector<char>& buffer : ring_) buffer.reserve(block_capacity);
  try {
    thread_ = std::thread(&zud_BlockDigesterC::Run, this);
  } catch (const std::system_error&) {
    // No helper: Hand digests on the caller's thread.
  }
}

zud_BlockDigesterC::~zud_BlockDigesterC() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  work_ready_.notify_one();
  thread_.join();
}

void zud_BlockDigesterC::Hand(std::vector<char>& block) {
  if (!thread_.joinable()) {
    digester_->Update(block.data(), block.size());
    block.clear();
    return;
  }
  std::unique_lock<std::mutex> guard(lock_);
  work_done_.wait(guard, [this] { return count_ < ring_.size(); });
  // Never the place being digested: that one is counted.
  std::vector<char>& place = ring_[(first_ + count_) % ring_.size()];
  place.swap(block);
  block.clear();
  ++count_;
  work_ready_.notify_one();
}

void zud_BlockDigesterC::Drain() {
  std::unique_lock<std::mutex> guard(lock_);
  work_done_.wait(guard, [this] { return count_ == 0; });
}

void zud_BlockDigesterC::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    work_ready_.wait(guard, [this] { return ending_ || count_ > 0; });
    // Asked to end: what waits is still digested first.
    if (count_ == 0) return;
    const std::vector<char>& block = ring_[first_];
    guard.unlock();
    digester_->Update(block.data(), block.size());
    guard.lock();
    ring_[first_].clear();
    first_ = (first_ + 1) % ring_.size();
    --count_;
    work_done_.notify_all();
  }
}
