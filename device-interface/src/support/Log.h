#pragma once
// The library's debug log. It goes to the debug output only; there is no log file.

#include <string>
#include <string_view>

// Formats with the printf conversions, without a length limit, and writes the text
// exactly as formatted with one debug output call; no line break is added.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "<function> failed with error (<code>) <system text>\n" ("NULL function" for a
// null name); logs nothing when the system has no text for the code.
void LogWin32Error(const char* function, int code);

// Text from outside (device bytes, names and addresses from the network) as it may stand
// in a log line: control bytes (below 0x20, 0x7F, 0x80 to 0x9F, and the C1 controls in
// UTF-8) become \xNN, so that it can neither forge a line nor drive a terminal; UTF-8 text
// and Greek text in code page 1253 stay readable.
std::string LogText(std::string_view text);
