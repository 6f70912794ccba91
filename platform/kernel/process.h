// Inside the kernel: the count of light-weight processes that KernelMain
// waits on before it ends the program.
#pragma once

// Blocks until every process started by Spawn has ended (returns at once when
// none was ever started).
void WaitForAllProcesses();

// Takes this program's shared hold on the node's kernel library file for the
// rest of its life (KernelMain does; see KernelLibraryReleased in kernel.h).
// A hold that cannot be taken is reported on standard error and skipped.
void KernelHoldLibrary();
