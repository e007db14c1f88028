// The note-taking side of the terminal's signal handling. While a terminal
// is held, the caught signals are caught by note_signal, which only notes
// them: whichever thread it runs on, the note wakes the thread that reads
// the answer (through a pipe it polls with the input), and that thread
// gives the terminal back before handing the signal on.
#ifndef LIBPAM_MISC_SIGNAL_NOTES_H
#define LIBPAM_MISC_SIGNAL_NOTES_H

#include <cstdint>

// One bit per signal number (bit n-1 for signal n).
using signal_set_bits = std::uint64_t;

inline signal_set_bits signal_bit(int signal_number)
{
    return signal_set_bits{1} << (signal_number - 1);
}

// Makes the wake-up pipe ready: the one made earlier when both its ends
// are still provably this library's (the same pipe, by device and inode,
// each end open the way it was made), else a new one. The program may
// have closed the old ends and reused their numbers; those are never
// touched again. A pipe is never closed while it is still ours, since a
// handler may still be running on another thread when a hold ends. False
// when no pipe could be made.
bool signal_notes_ready();
// The descriptor that becomes readable when a signal has been noted.
int signal_notes_fd();
// The handler: notes `signal_number` and wakes the reader. Async-signal-safe.
void note_signal(int signal_number);
// The signals noted since the last call, forgotten here; the wake-up pipe
// is emptied first.
signal_set_bits take_signal_notes();

#endif
