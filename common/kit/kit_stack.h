// The kit's stack of texts. The stack never owns its texts: the destructor frees the nodes only,
// so texts still on the stack stay the caller's to free.
#pragma once

class krk_StackC {
 public:
  krk_StackC() = default;
  virtual ~krk_StackC();
  krk_StackC(const krk_StackC&) = delete;
  krk_StackC& operator=(const krk_StackC&) = delete;

  // Puts the text on top; a null text is ignored.
  void Push(char* text);
  bool IsEmpty() const { return top_ == nullptr; }
  // Removes the top node and gives its text to the caller; null on an empty stack.
  char* Pop();

 private:
  struct NodeS {
    char* text;
    NodeS* next;
  };
  NodeS* top_ = nullptr;
};
