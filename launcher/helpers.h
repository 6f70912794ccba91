// Small routines the launcher's other modules call: the configuration
// component, the late-bound call, the administrator test and elevated
// relaunch, the box that closes itself, the version test, and a local
// network adapter's address and mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/component.h"

// Runs the configuration component's dialog: 1 when it reports a change that
// needs a restart, 0 when not or after an error message. configActive is 1
// while the dialog runs.
int32_t RunConfiguration();

// Calls the member `name` of `dispatch` (kDispatchMethod or
// kDispatchPropertyPut, the arguments in the order given): the HRESULT of the
// call. A failure shows its message and gives the failing HRESULT (the
// caller then gives up), where the original ended the whole process.
int32_t AutoWrap(uint16_t kind, Variant* result, ComponentDispatch* dispatch, const char* name,
                 const std::vector<Variant>& arguments);

// Nonzero when the launcher runs with the host administrator's rights.
int32_t IsUserAdmin();
// Would start an elevated copy; this host starts none: 0, and the launcher
// goes on unelevated.
int32_t RelaunchElevated(const std::string& commandLine);

// Shows a box that is not waited for: 0 at once. The texts are copied per
// call. Without a display the box is written at once; on the desktop it
// counts its title down and closes itself after 30 s.
int32_t TimedMessageBox(const std::string& text, const std::string& caption, uint32_t style,
                        uint16_t language);

// True: every host this runs on is at least what the original asked for.
bool OsAtLeast52();

// The address and mask of local adapter `index` (0 first, in the host's
// order of its IPv4 interfaces, loopback included) as dotted text (either
// output may be null): 0; 87 when `index` is not below their number; the
// host's error number when they cannot be listed.
inline constexpr int32_t kErrorInvalidParameter = 87;
int32_t GetAdapterAddress(uint32_t index, std::string* address, std::string* mask);
