// Conversions between the UTF-8 names the program uses and the UTF-16 names
// of Windows' wide API, and from Windows' error codes to errno values.
#pragma once

#include <string>

namespace platform::windows {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);
// errno for GetLastError(), for the callers that word errors with strerror.
int errnoFromLastError();

}  // namespace platform::windows
