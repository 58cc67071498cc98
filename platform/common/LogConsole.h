#pragma once
// Where the process-wide log (LogUtils.h) writes besides its callback and file, for a library a host loads.

// Writes the lines to standard output or error only while no log file is named: a host's scanner may read
// its answer from the standard output of the process the library is loaded in. // [any]
void SetLogConsoleOnlyWithoutFile(bool iOn);
