// Where a downloaded binary goes: the output name, the file it names, what
// is there now and how it may be replaced.
//
// A name given by the user (-o) is used as given: links are followed and
// devices written. A name chosen by the service may only name a plain,
// visible file in the current directory (or the directory the caller
// names): a hidden name, a name with a
// control character (C0, DEL, C1) or a character that changes the direction
// of text, and an existing entry that is not a regular file are refused.
#pragma once

#include "tarnlink/private_header.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "tarnlink/error.hpp"

namespace tarnlink {

enum class WriteWay {
    // A new file is made beside the output and renamed over it.
    Replace,
    // The output itself is opened and overwritten, for what cannot be
    // replaced without changing what it is: a block device, a file with
    // several hard links, a link that leads nowhere yet.
    InPlace,
    // What arrives is written straight into the output: a pipe, a FIFO or a
    // character device (-o /dev/stdout, -o /dev/null) has no content to
    // compare with or to protect, and must not be held open for reading, or
    // a reader that goes away would never be noticed.
    Stream,
};

struct OutputTarget {
    std::string name;       // as given, for the log lines
    std::string path;       // the file written: the name, or where its link leads
    std::string directory;  // the directory holding `path`
    std::string base;       // the last component of `path`
    bool chosenByService = false;
    WriteWay way = WriteWay::Replace;
    platform::File existing;                     // the current file, open for reading; not open if none or unreadable
    std::optional<platform::FileStatus> status;  // the current file's status, when there is one
    std::optional<Error> afterDownload;          // a failure to report once the download is in
};

// The last component of the service's name for the binary: the text after
// its last slash or backslash.
std::string lastComponent(const std::string& binary);

// The target for `output`, or when it is empty for the service's `binary`
// in `directory` (empty: the current directory). An error means the name is
// refused before anything is downloaded.
std::pair<OutputTarget, std::optional<Error>> resolveOutput(const std::string& output, const std::string& binary,
                                                            const std::string& directory = {});

}  // namespace tarnlink
