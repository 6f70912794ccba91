// The disk table's calls into the disk service: the container calls that
// link a disk into the System top container, this server's addresses and the
// registration of its disk names, and the loader of the security record.
#pragma once

// Installs them into the pod table and the start-up mount (podtable.h,
// startmount.h). Called by start-up before the local pods are opened.
void VdInstallPodOps();
