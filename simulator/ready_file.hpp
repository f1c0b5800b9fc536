// The file that tells a script tarnsim is ready (-ready-file): written once
// the server listens, whole or not at all (a temporary file beside it,
// renamed into place), and removed when tarnsim stops. A script waits for it
// to exist, then reads it or sources it with the shell's "." command:
//
//   TARNSIM_URL=https://127.0.0.1:40123/api/v2/
//   TARNSIM_CA_FILE=/tmp/tarnsim-Xy12Ab/ca.pem      (empty with -plain)
#pragma once

#include <filesystem>
#include <string>

namespace tarnsim {

// The file's text. A value that holds anything but letters, digits and
// "_./:@%+,=-" is put in single quotes, so that sourcing it is safe.
std::string readyFileText(const std::string& baseUrl, const std::filesystem::path& caFile);

class ReadyFile {
public:
    // Removes a file left at `path` by an earlier run; writes nothing yet.
    explicit ReadyFile(std::filesystem::path path);
    // Removes the file, if written.
    ~ReadyFile();
    ReadyFile(const ReadyFile&) = delete;
    ReadyFile& operator=(const ReadyFile&) = delete;

    // Writes `text` into place. Throws std::runtime_error when it cannot.
    void write(const std::string& text);

private:
    std::filesystem::path path_;
    bool written_ = false;
};

}  // namespace tarnsim
