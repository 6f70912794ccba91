// Test support: a node address setting (netsettings.h) set for the life of
// the record. The program reads these settings once, so the new value is
// read at once, and the value before it again when the record goes.
#pragma once

#include <optional>

#include "platform/kernel/test_env.h"
#include "platform/net/addr/netsettings.h"

class ScopedNetSetting {
  public:
    // A null value unsets the variable.
    ScopedNetSetting(const char* name, const char* value) {
        env_.emplace(name, value);
        NetSettingsReload();
    }
    ~ScopedNetSetting() {
        env_.reset();
        NetSettingsReload();
    }
    ScopedNetSetting(const ScopedNetSetting&) = delete;
    ScopedNetSetting& operator=(const ScopedNetSetting&) = delete;

  private:
    std::optional<ScopedEnv> env_;
};
