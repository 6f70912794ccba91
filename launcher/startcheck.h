// What the launcher looks at before its first start of Core in a run, so
// that a start that cannot succeed says why instead of showing "starting"
// for ever: the settings that become numbers on Core's command line and in
// its environment, the runtime folder, the node's ports and the pods of
// "Server Drive Paths". Not before a restart, whose ports the run before may
// still hold for a moment.
#pragma once

// True when nothing keeps the node from starting; false after the error box
// (also a line on standard error) that names the setting, port or pod and
// what to change. Nothing is started either way.
bool CheckBeforeFirstStart();
