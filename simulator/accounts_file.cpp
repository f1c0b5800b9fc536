#include "simulator/accounts_file.hpp"

#include <chrono>
#include <exception>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace tarnsim {

std::string readAccountsFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read the accounts file " + path.string());
    std::string text;
    char block[16 * 1024];
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(file.gcount()));
        if (text.size() > accountsFileBytes) {
            throw std::runtime_error("the accounts file " + path.string() + " holds more than " +
                                     std::to_string(accountsFileBytes) + " bytes");
        }
    }
    if (file.bad()) throw std::runtime_error("cannot read the accounts file " + path.string());
    return text;
}

std::optional<std::string> readAccountsFileUnlessStopped(const std::filesystem::path& path,
                                                         const platform::StopSignals& signals,
                                                         std::string& stopRequest) {
    using namespace std::chrono_literals;
    // A thread of its own, since opening or reading a pipe blocks until its
    // writer acts, which may be never. Given up at a stop request, it is
    // left to end with the process: it holds nothing but its own result.
    std::packaged_task<std::string()> task([path] { return readAccountsFile(path); });
    std::future<std::string> text = task.get_future();
    std::thread reader(std::move(task));
    while (text.wait_for(0ms) != std::future_status::ready) {
        if (std::string request = signals.wait(100ms); !request.empty()) {
            stopRequest = std::move(request);
            reader.detach();
            return std::nullopt;
        }
    }
    reader.join();
    return text.get();
}

}  // namespace tarnsim
