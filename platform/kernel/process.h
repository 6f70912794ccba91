// Inside the kernel: the count of light-weight processes that KernelMain
// waits on before it ends the program.
#pragma once

// Blocks until every process started by Spawn has ended (returns at once when
// none was ever started).
void WaitForAllProcesses();
