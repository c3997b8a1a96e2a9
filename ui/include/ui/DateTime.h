#pragma once
// A local date and time with a validity state, as date pickers exchange it.
namespace ui {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool valid = false;

  static DateTime Now();  // local time
  bool operator==(const DateTime&) const = default;
};

}  // namespace ui
