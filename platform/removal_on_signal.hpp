// Files to remove when the user interrupts the process: a named temporary
// file beside a download must not stay behind after Ctrl+C, SIGTERM or
// SIGHUP (where the system has no unnamed ones, or the file system offers
// none: FUSE, NFS, SMB, vfat).
//
// The library only notes and forgets names (RemovalOnSignal); it installs
// no handler. A program that wants the clean-up calls
// removeNotedFilesOnSignals() once at its start: the handler then removes
// every noted file and ends the process as the signal would have ended it.
// The notes live in a fixed table the handler reads without locks or
// allocation; a name that finds no free place in it is simply not noted.
#pragma once

#include <string>

namespace platform {

class RemovalOnSignal {
public:
    // Notes `name` (an absolute name or one relative to the current
    // directory, which the process does not change meanwhile).
    explicit RemovalOnSignal(const std::string& name);
    // Forgets it: the file has been renamed, removed or is kept.
    ~RemovalOnSignal();
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

private:
    int slot_ = -1;
};

// For the programs: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break
// and closing the console) remove the noted files, then end the process as
// the signal would have.
void removeNotedFilesOnSignals();

}  // namespace platform
