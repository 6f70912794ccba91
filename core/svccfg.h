// Services configured by the realm's asset manager: the first configuration
// at start-up and the reaction to the asset manager's service notices.
#pragma once

// Start-up road step 38. Not part of this build: it traces that and
// configures nothing.
void CoreSvcCfgGet();
// The reaction to directory request 105 (a service-configuration notice).
// Not part of this build: it traces that and does nothing else.
void CoreNotifySvcHandler();
