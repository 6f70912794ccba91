// Test support: sets an environment variable (or a list of "NAME=value"
// settings) for the life of the record and puts back what was there before.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

class ScopedEnv {
  public:
    // A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_, old_;
    bool had_ = false;
};

// Every "NAME=value" of `settings` set for the life of the record.
class ScopedSettings {
  public:
    explicit ScopedSettings(const std::vector<std::string>& settings) {
        for (const std::string& s : settings) {
            const size_t eq = s.find('=');
            if (eq == std::string::npos) continue;
            env_.push_back(std::make_unique<ScopedEnv>(s.substr(0, eq).c_str(), s.substr(eq + 1)));
        }
    }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};
