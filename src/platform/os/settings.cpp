#include "platform/os/settings.h"

#include "platform/os/halt.h"
#include "platform/os/os.h"

namespace {

// The largest number of seconds a setting takes: eleven days and more,
// far beyond any limit a sysop means, and milliseconds of it fit 32 bits.
constexpr uint64_t MostSettingSeconds = 999999;

}  // namespace

bool ParseDecimal64(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t read = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = uint64_t(c - '0');
    if (read > (UINT64_MAX - digit) / 10) return false;
    read = read * 10 + digit;
  }
  value = read;
  return true;
}

int32_t SecondsSetting(const char* name, int32_t fallback) {
  std::string text = OsGetEnv(name);
  if (text.empty()) return fallback;
  uint64_t seconds = 0;
  if (ParseDecimal64(text, seconds) && seconds <= MostSettingSeconds) return int32_t(seconds);
  SayOnStderr(std::string(name) + " \"" + text + "\" is not a whole number of seconds from 0 to " +
                  std::to_string(MostSettingSeconds) + "; using " + std::to_string(fallback));
  return fallback;
}
