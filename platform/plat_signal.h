// Interrupt and terminate signals: Ctrl-Break is SIGINT, terminate is SIGTERM. The signal handler
// only records the signal; the engine takes it at its yield points and when a critical section
// ends, outside signal context.
#pragma once

// Installs the recording handler for SIGINT and SIGTERM (again after plat_signal_uninstall).
void plat_signal_install();
// Puts back the handlers that were in place before plat_signal_install and forgets any recorded
// signal.
void plat_signal_uninstall();
// The signal recorded since the last call (the first one when several arrived), or 0; clears the
// record.
int plat_signal_take();
