// An environment variable set for the life of an object and restored after
// it; programs a test starts meanwhile inherit it.
#pragma once

#include <cstdlib>
#include <string>

namespace kvtest {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        set(value.c_str());
    }
    ~ScopedEnv() {
        if (had_) set(old_.c_str());
        else unset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
#ifdef _WIN32
    void set(const char* value) { _putenv_s(name_.c_str(), value); }
    void unset() { _putenv_s(name_.c_str(), ""); }
#else
    void set(const char* value) { ::setenv(name_.c_str(), value, 1); }
    void unset() { ::unsetenv(name_.c_str()); }
#endif
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace kvtest
