// The program's environment as one locked table, so that a thread may change
// it while others read it (POSIX setenv and unsetenv are not safe then: they
// may free the array a concurrent getenv walks).
//
// The table is the process environment itself: a change builds a new array
// and publishes it whole, and neither old arrays nor old strings are ever
// freed, so a reader that does not take the lock (std::getenv, the host's
// time-zone code, posix_spawn with `environ`) still sees a complete
// environment, the old or the new one. Changes are rare (start-up settings),
// so what is kept is small. Every call is thread safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The value of `name`, or nothing when it is unset.
std::optional<std::string> HostGetEnv(const char* name);

// Sets (replaces) `name` to `value`: 0, or -1 for a null or empty name, a
// name holding '=', or a null value.
int32_t HostSetEnv(const char* name, const char* value);

// Removes `name` (nothing to do when it is unset): 0, or -1 for a bad name.
int32_t HostUnsetEnv(const char* name);

// Removes TZ and reloads the host's time-zone data, so that local times are
// those of the host's own zone from now on. 0.
int32_t HostUseHostTimeZone();

// A copy of the whole environment, one "NAME=value" string each, for a child.
std::vector<std::string> HostEnvCopy();
