/*
 * Keeps a process-wide singly linked list binding window handles to window objects, newest first.
 * SharedWindowProc routes each message of a registered class to the newest object bound to its
 * handle, or to DefWindowProcA when none is bound. Attach pushes a node at the head, Detach
 * removes the first node for a handle, and an object's destructor drops every node naming that
 * object. All subclassed edits share one saved procedure. The rectangle helpers are plain
 * arithmetic on left, top, right and bottom.
 */
#include "agent/ui/window_base.h"

#include <algorithm>

namespace {

// One binding. A handle may appear in several nodes, and so may an object.
struct WindowNodeT {
  plat::HWND window;
  ngw_MSWindowBaseC* object;
  WindowNodeT* next;
};

// The window list, newest binding first.
WindowNodeT* window_list = nullptr;

// The procedure of the first edit subclassed, which every subclassed edit passes messages to.
bool edit_procedure_taken = false;
// Stays null if the first edit seen had no procedure, and then no later edit is subclassed either,
// since the flag is already set.
plat::WNDPROC saved_edit_procedure = nullptr;

plat::LRESULT EditSelectAllProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                plat::LPARAM lparam) {
  if (message == plat::WM_SETFOCUS) {
    // The whole text is selected before the edit's own focus handling runs, because the saved
    // procedure is called only afterwards.
    plat::SendMessageA(window, plat::EM_SETSEL, 0, -1);
  }
  return plat::CallWindowProcA(saved_edit_procedure, window, message, wparam, lparam);
}

}  // namespace

ngw_MSWindowBaseC::~ngw_MSWindowBaseC() {
  // Walks a pointer to the link, so a matching head and a matching inner node are unlinked the
  // same way. Every node of this object goes, whatever window it binds.
  WindowNodeT** link = &window_list;
  while (*link != nullptr) {
    WindowNodeT* node = *link;
    if (node->object == this) {
      *link = node->next;
      delete node;
    } else {
      link = &node->next;
    }
  }
}

void ngw_MSWindowBaseC::Attach(plat::HWND window) {
  // Pushing at the head is what lets the newest binding win in both lookups and Detach.
  window_list = new WindowNodeT{window, this, window_list};
}

void ngw_MSWindowBaseC::Detach(plat::HWND window) {
  for (WindowNodeT** link = &window_list; *link != nullptr; link = &(*link)->next) {
    if ((*link)->window == window) {
      WindowNodeT* node = *link;
      *link = node->next;
      delete node;
      return;
    }
  }
}

ngw_MSWindowBaseC* ngw_FindWindowObject(plat::HWND window) {
  for (WindowNodeT* node = window_list; node != nullptr; node = node->next) {
    // The first match in the list is the newest binding.
    if (node->window == window) return node->object;
  }
  return nullptr;
}

plat::LRESULT SharedWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                               plat::LPARAM lparam) {
  ngw_MSWindowBaseC* object = ngw_FindWindowObject(window);
  if (object == nullptr) return plat::DefWindowProcA(window, message, wparam, lparam);
  return object->WindowProc(window, message, wparam, lparam);
}

bool ngw_RegisterWindowClass(ngw_WindowEnvC* env, const char* class_name, plat::HICON icon,
                             plat::HBRUSH background) {
  plat::WNDCLASSA window_class{};
  window_class.lpfnWndProc = SharedWindowProc;
  window_class.hInstance = env->module_instance;
  window_class.hIcon = icon;
  // A null brush falls back to the system button-face brush.
  window_class.hbrBackground =
      background != nullptr ? background : plat::GetSysColorBrush(plat::COLOR_BTNFACE);
  window_class.lpszClassName = class_name;
  return plat::RegisterClassA(&window_class) != 0;
}

void SubclassEditSelectAll(plat::HWND edit) {
  if (!edit_procedure_taken) {
    edit_procedure_taken = true;
    saved_edit_procedure =
        reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtrA(edit, plat::GWLP_WNDPROC));
  }
  if (saved_edit_procedure != nullptr) {
    plat::SetWindowLongPtrA(edit, plat::GWLP_WNDPROC,
                            reinterpret_cast<plat::LONG_PTR>(&EditSelectAllProc));
  }
}

void SetEditMargins(plat::HWND edit) {
  plat::SendMessageA(edit, plat::EM_SETMARGINS, plat::EC_USEFONTINFO, 0);
  plat::SendMessageA(edit, plat::EM_SETMARGINS, plat::EC_LEFTMARGIN, 1);
  plat::SendMessageA(edit, plat::EM_SETMARGINS, plat::EC_RIGHTMARGIN, 1);
}

bool RectIsEmpty(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  // Zero width or height counts as empty: (0,0,0,10) has its left equal to its right.
  return !(left < right && top < bottom);
}

plat::RECT RectIntersection(const plat::RECT& a, const plat::RECT& b) {
  const plat::RECT common{std::max(a.left, b.left), std::max(a.top, b.top),
                          std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // (0,0,10,10) and (10,0,20,10) give (10,0,10,10), which is empty, so all four fields become
  // zero.
  if (RectIsEmpty(common.left, common.top, common.right, common.bottom)) return plat::RECT{0, 0, 0, 0};
  return common;
}

plat::RECT RectUnion(const plat::RECT& a, const plat::RECT& b) {
  // Takes the smaller left and top and the larger right and bottom; an empty input still widens
  // the result.
  return plat::RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom)};
}
