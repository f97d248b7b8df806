#include "common/kit/kit_stack.h"

krk_StackC::~krk_StackC() {
  while (top_) {
    NodeS* next = top_->next;
    delete top_;
    top_ = next;
  }
}

void krk_StackC::Push(char* text) {
  if (!text) return;
  top_ = new NodeS{text, top_};
}

char* krk_StackC::Pop() {
  // Callers test IsEmpty first; an empty stack still answers safely.
  if (!top_) return nullptr;
  NodeS* node = top_;
  char* text = node->text;
  top_ = node->next;
  delete node;
  return text;
}
