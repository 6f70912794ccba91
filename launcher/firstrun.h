// The first run's initialisation of the System disk (volprep) and the update
// run's notice, both started from the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// volprep's exit code for a folder that already holds a pod: a first run
// repeated after a stop finds the disk it made before.
inline constexpr int32_t kVolprepPodExists = 3;

// One entry of "Server Drive Paths": its host path with the variables
// expanded, and whether it is the System pod's (its text names "System",
// any case).
struct DrivePath {
    std::string path;
    bool system;
};
// The entries of the setting in order (empty ones skipped); nothing after
// the message when an expansion does not fit.
std::optional<std::vector<DrivePath>> DrivePaths(const std::string& serverDrivePaths);

// Prepares the System disk named in `serverDrivePaths` with volprep: 1 when
// volprep ran and made the disk (or found it made), 0 after an error message.
int32_t RunFirstRunInit(const std::string& serverDrivePaths, uint32_t podSize);

// Shows the update notice (a box that is not waited for): 1.
int32_t ShowUpdateNotice();
