// The driver's ways of moving and removing single files, over the kit's krk_MoveC:
//   zud_SimpleMoveC    moves or removes at once;
//   zud_MoveOnRebootC  only schedules the move or removal for the next restart;
//   zud_SmartMoveC     moves or removes at once and, when that fails, schedules it for the
//                      restart, unless the preference NeverMoveOnReboot is other than "False".
// Each operation answers 1 (done) or -1 (failed), writes its own log line (category 'G',
// level 5) and leaves the thread's error buffer as it found it. A failure is shown to the user
// through the notifier only when both the notifier and the context text were given; the user
// then sees the errors of that failure alone. Paths are texts in the system code page; null and
// empty paths count as absent.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/kit/kit_move.h"

class ngi_InformInteractionI;

// What every strategy is given: the notifier (borrowed; null for none) and the context text
// (copied; null for none).
class zud_MoveNoticeC {
 public:
  zud_MoveNoticeC(ngi_InformInteractionI* notifier, const char* context);

  // Failures are shown only with both.
  bool ShowsFailures() const { return notifier_ != nullptr && context_.has_value(); }
  ngi_InformInteractionI* Notifier() const { return notifier_; }

 private:
  ngi_InformInteractionI* notifier_;
  std::optional<std::string> context_;
};

class zud_SimpleMoveC : public krk_MoveC {
 public:
  zud_SimpleMoveC(ngi_InformInteractionI* notifier, const char* context);
  ~zud_SimpleMoveC() override;

  // Makes the destination's folder (with its parents) and renames the source onto the
  // destination; an existing regular destination is replaced in the same step, so a failed move
  // leaves both files where they were.
  [[nodiscard]] int Move(const char* source, const char* destination) override;
  // Deletes a regular file; a path that names no regular file (absent, a directory) counts as
  // removed.
  [[nodiscard]] int Remove(const char* path) override;

 private:
  zud_MoveNoticeC notice_;
};

class zud_MoveOnRebootC : public krk_MoveC {
 public:
  zud_MoveOnRebootC(ngi_InformInteractionI* notifier, const char* context);
  ~zud_MoveOnRebootC() override;

  // Schedules the destination's replacement by the source at the next restart; without a
  // destination, the source's removal (through Remove).
  [[nodiscard]] int Move(const char* source, const char* destination) override;
  // Schedules a regular file's deletion at the next restart; a path that names no regular file
  // counts as removed and is not logged.
  [[nodiscard]] int Remove(const char* path) override;

 private:
  zud_MoveNoticeC notice_;
};

class zud_SmartMoveC : public zud_SimpleMoveC {
 public:
  // Reads NeverMoveOnReboot from the current kit context: exactly "False" gives the fallback to
  // the restart.
  zud_SmartMoveC(ngi_InformInteractionI* notifier, const char* context);
  ~zud_SmartMoveC() override;

  [[nodiscard]] int Move(const char* source, const char* destination) override;
  [[nodiscard]] int Remove(const char* path) override;

 private:
  std::unique_ptr<zud_MoveOnRebootC> fallback_;
};
