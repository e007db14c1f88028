// The note-taking side of the terminal's signal handling. While a terminal
// is held, the watched signals are caught by note_signal, which only notes
// them: whichever thread it runs on, the note wakes the thread that reads
// the answer (through a pipe it polls with the input), and that thread
// gives the terminal back before handing the signal on.
#ifndef LIBPAM_MISC_SIGNAL_NOTES_H
#define LIBPAM_MISC_SIGNAL_NOTES_H

// Makes the wake-up pipe ready (once per process; it stays open, since a
// handler may still be running on another thread when a hold ends). False
// when it could not be made.
bool signal_notes_ready();
// The descriptor that becomes readable when a signal has been noted.
int signal_notes_fd();
// The handler: notes `signal_number` and wakes the reader. Async-signal-safe.
void note_signal(int signal_number);
// The signals noted since the last call (one bit per signal number),
// forgotten here; the wake-up pipe is emptied first.
unsigned take_signal_notes();

#endif
