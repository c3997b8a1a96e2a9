// The settings-file reader: any file content read and parsed within its bounds,
// and files written from entries (with comments, blank lines, CR LF ends,
// blanks around the '=', quoting and escapes) giving each key's last value back.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzSupport.h"
#include "platform/SettingsFile.h"

namespace {

using fuzz::MemoryFile;

using platform::SettingsFile;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whatever a file holds: read when it fits, refused with its name when not,
// and nothing a lookup returns reaches past its own line.
void CheckAnyContent(fuzz::Input& in) {
  const uint8_t padding = in.Byte();
  const std::string probeSection = in.Text(8);
  const std::string probeKey = in.Text(8);
  std::string content = in.Rest();
  // Now and then a file at or just over the size limit.
  if (padding >= 0xFC) content.resize(SettingsFile::kMaxSize - 2 + padding % 4, '\n');

  const MemoryFile file(content);
  const SettingsFile settings(file.Path());
  if (content.size() > SettingsFile::kMaxSize) {
    FUZZ_CHECK(settings.GetState() == SettingsFile::State::Unreadable);
    FUZZ_CHECK(settings.Problem().find(file.Path()) != std::string::npos);
    FUZZ_CHECK(settings.Find(probeSection, probeKey) == nullptr);
    return;
  }
  FUZZ_CHECK(settings.GetState() == SettingsFile::State::Read && settings.Size() == content.size());
  const SettingsFile::Entry* entry = settings.Find(probeSection, probeKey);
  if (entry == nullptr) return;
  FUZZ_CHECK(entry->section == probeSection && entry->key == probeKey);
  FUZZ_CHECK(entry->value.find('\n') == std::string_view::npos);
  FUZZ_CHECK(entry->wellFormed || entry->value.empty());
  FUZZ_CHECK(probeKey.find('=') == std::string::npos && probeKey.find('\n') == std::string::npos);
}

// Names without what the format gives a meaning to, never empty.
std::string Name(fuzz::Input& in, std::string_view excluded) {
  std::string name = in.Text(6);
  std::string out;
  for (char c : name)
    if (excluded.find(c) == std::string_view::npos) out += c;
  while (!out.empty() && (IsBlank(out.back()) || out.back() == '\r')) out.pop_back();
  while (!out.empty() && IsBlank(out.front())) out.erase(0, 1);
  if (out.empty() || out[0] == ';' || out[0] == '#' || out[0] == '[') out.insert(0, "k");
  return out;
}

std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A value written plainly comes back as written only without outer blanks and
// without a leading quote.
bool NeedsQuotes(std::string_view value) {
  return !value.empty() && (value[0] == '"' || IsBlank(value.front()) || IsBlank(value.back()) ||
                            value.back() == '\r');
}

struct Expected {
  std::string value;
  bool wellFormed = true;
};

void CheckWrittenEntries(fuzz::Input& in) {
  std::string content;
  std::string section;  // entries before the first section line have none
  std::map<std::pair<std::string, std::string>, Expected> expected;
  const char* eol = in.Bool() ? "\r\n" : "\n";
  while (!in.Empty()) {
    const uint8_t kind = in.Byte();
    const std::string blank(kind % 3, kind & 8 ? '\t' : ' ');
    if (kind < 0x20) {
      content += blank + (kind & 1 ? "; " : "# ") + Name(in, "\n") + eol;
    } else if (kind < 0x40) {
      content += blank + eol;
    } else if (kind < 0x60) {
      section = Name(in, "\n]");
      content += blank + "[" + section + "]" + (kind & 1 ? " ; trailing" : "") + eol;
    } else if (kind < 0x68) {
      // An unclosed section line: what follows belongs to no section.
      section.clear();
      content += "[" + Name(in, "\n]") + eol;
    } else {
      const std::string key = Name(in, "\n=");
      std::string value = in.Text(40);
      for (char& c : value)
        if (c == '\n') c = ' ';
      Expected entry{value, true};
      std::string written;
      if (kind >= 0xF0) {
        // An unclosed quote, or text after the closing one.
        written = Quoted(value);
        if (kind & 1)
          written.pop_back();
        else
          written += " x";
        entry = {"", false};
      } else if (NeedsQuotes(value) || (kind & 1)) {
        written = Quoted(value);
      } else {
        written = value;
      }
      content += blank + key + blank + "=" + blank + written + blank + eol;
      expected[{section, key}] = entry;
    }
  }
  if (content.size() > SettingsFile::kMaxSize) return;

  const MemoryFile file(content);
  const SettingsFile settings(file.Path());
  FUZZ_CHECK(settings.GetState() == SettingsFile::State::Read);
  for (const auto& [name, want] : expected) {
    const SettingsFile::Entry* entry = settings.Find(name.first, name.second);
    FUZZ_CHECK(entry != nullptr);
    FUZZ_CHECK(entry->wellFormed == want.wellFormed);
    FUZZ_CHECK(entry->value == want.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input any(data, size);
  CheckAnyContent(any);
  fuzz::Input entries(data, size);
  CheckWrittenEntries(entries);
  return 0;
}
