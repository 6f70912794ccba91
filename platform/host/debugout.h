// OutputDebugString: a program's debug output, written to standard error as
// it is given (the text carries its own line ends). Thread safe.
#pragma once

void HostOutputDebugString(const char* text);
