// An environment variable changed for one test.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace vxtest {

// Sets (or, with nullptr, removes) an environment variable for the life of the object, then puts
// back what was there. Code that caches what it read (tzset for TZ) must be told again by the caller.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vxtest
