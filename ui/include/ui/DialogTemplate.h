#pragma once
// Dialog templates as data: what a resource script holds, in dialog units.
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

enum class ControlKind {
  PushButton,
  Static,          // text label
  Picture,         // static showing an icon or bitmap
  GroupBox,
  Edit,
  ComboBox,        // drop-down list; kEditable makes it a drop-down with an edit
  CheckBox,
  RadioButton,
  DateTimePicker,  // short date format
  IpAddress,
};

// Control styles.
enum ControlStyle : uint32_t {
  kHidden = 1u << 0,
  kDisabled = 1u << 1,
  kReadOnly = 1u << 2,      // edit
  kPassword = 1u << 3,      // edit: hides what is typed
  kDefault = 1u << 4,       // push button: pressed by Enter
  kGroup = 1u << 5,         // starts a group (radio buttons)
  kSort = 1u << 6,          // combo box
  kEditable = 1u << 7,      // combo box with an edit field
  kVScroll = 1u << 8,
  kMultiLine = 1u << 9,     // edit
  kCenter = 1u << 11,       // static text alignment
  kRight = 1u << 12,
  kPathEllipsis = 1u << 13,  // static text: a path too long for it loses its middle, shown whole as its tooltip
};

// Dialog styles.
enum DialogStyle : uint32_t {
  kSysMenu = 1u << 0,
  kMinimizeBox = 1u << 1,
  kResizable = 1u << 2,
  kModalFrame = 1u << 3,
};

struct ControlTemplate {
  int id = -1;
  ControlKind kind = ControlKind::Static;
  std::string caption;  // code page 1253
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; a combo box's cy is its dropped-down height
  uint32_t style = 0;
  std::vector<std::string> items;  // initial items of a combo box
};

struct DialogTemplate {
  int id = 0;
  std::string caption;  // code page 1253
  int cx = 0, cy = 0;   // client size in dialog units
  uint32_t style = kSysMenu | kModalFrame;
  std::vector<ControlTemplate> controls;  // also the tab order
};

}  // namespace ui
