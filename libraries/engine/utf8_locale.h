// libarchive converts names through the thread's locale; a UTF-8 one makes those
// conversions work without touching the process-wide locale.
#pragma once

#include <locale.h>

namespace engine {

/// Makes the calling thread's locale a UTF-8 one while it lives.
class Utf8Locale {
 public:
  Utf8Locale() {
    loc_ = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (loc_ == static_cast<locale_t>(0)) loc_ = newlocale(LC_ALL_MASK, "C.utf8", static_cast<locale_t>(0));
    if (loc_ != static_cast<locale_t>(0)) old_ = uselocale(loc_);
  }
  ~Utf8Locale() {
    if (loc_ != static_cast<locale_t>(0)) {
      uselocale(old_);
      freelocale(loc_);
    }
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t loc_ = static_cast<locale_t>(0);
  locale_t old_ = static_cast<locale_t>(0);
};

}  // namespace engine
