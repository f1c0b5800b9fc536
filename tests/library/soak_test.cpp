// Ten thousand status exchanges, on one client and across several clients
// on threads of their own: no growth in open file descriptors, connections
// or memory, and a client that goes closes its connection. The sanitizer
// build adds LeakSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The fake service shares the process: its side of a connection a client
// closed goes a moment later. The count once it has stopped falling for a
// while, or has come down to `target`.
std::size_t settledDescriptors(std::size_t target = 0) {
    std::size_t last = openDescriptors();
    for (int quiet = 0, tries = 0; quiet < 10 && last > target && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = openDescriptors();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

long residentKib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

const std::string statusAnswer =
    R"({"code":200,"result":{"data":{"task_id":"t1","task_status":"running","new_messages":[)"
    R"({"severity":"warning","file":"main.cpp","line":"3","message":"unused"}]}}})";

TEST(Soak, TenThousandStatusExchangesOnOneClient) {
    fake::FakeService service(fake::Scheme::Http);
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, statusAnswer));
    auto client = tarnlink::NewClient("soak", "soak-pw");
    client->SetUrl(service.baseUrl());

    auto poll = [&client] {
        auto [status, error] = client->CompileStatus("t1");
        ASSERT_FALSE(error);
        ASSERT_EQ(status->Result.Data.NewMessages.size(), 1u);
    };
    // The fake forgets each batch's requests, so that only the client's
    // memory is measured.
    std::size_t received = 0;
    auto batch = [&](int exchanges) {
        for (int i = 0; i < exchanges; ++i) poll();
        received += service.takeRequests().size();
    };
    batch(200);  // warm up: pool, caches, allocator
    const std::size_t descriptorsBefore = openDescriptors();
    const long residentBefore = residentKib();

    for (int round = 0; round < 50; ++round) batch(200);

    std::cout << "descriptors " << descriptorsBefore << " -> " << openDescriptors() << ", resident " << residentBefore
              << " KiB -> " << residentKib() << " KiB\n";
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
#ifndef TARN_SANITIZED  // AddressSanitizer holds freed memory in quarantine; LeakSanitizer checks instead
    EXPECT_LT(residentKib() - residentBefore, 1024) << "resident memory grew";
#else
    (void)residentBefore;
#endif
    EXPECT_EQ(received, 10200u);
    EXPECT_EQ(service.connectionCount(), 1u);
}

// Clients made for each round and gone at its end, four at a time on
// threads of their own: 10,000 exchanges after a warm-up, and afterwards the
// descriptors and the resident memory are where they were before them.
TEST(Soak, TenThousandExchangesAcrossClientsOnThreadsThatComeAndGo) {
    fake::FakeService service(fake::Scheme::Http);
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, statusAnswer));
    constexpr int clients = 4;
    constexpr int exchangesPerClient = 50;  // per round
    constexpr int warmUpRounds = 10;
    std::size_t received = 0;
    auto round = [&] {
        std::vector<std::thread> threads;
        std::vector<int> good(clients, 0);
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                auto client = tarnlink::NewClient("soak", "soak-pw");
                client->SetUrl(service.baseUrl());
                for (int i = 0; i < exchangesPerClient; ++i) {
                    auto status = client->FetchStatus("t1");
                    if (status.ok() && status.value().Result.Data.NewMessages.size() == 1) ++good[c];
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (int c = 0; c < clients; ++c) EXPECT_EQ(good[c], exchangesPerClient);
        received += service.takeRequests().size();
    };
    // Warm up: libcurl's set-up, caches, the allocator's arenas for the
    // threads, the fake service's own threads.
    for (int i = 0; i < warmUpRounds; ++i) round();
    const std::size_t descriptorsBefore = settledDescriptors();
    const long residentBefore = residentKib();

    constexpr int rounds = 10000 / (clients * exchangesPerClient);
    for (int i = 0; i < rounds; ++i) round();

    const std::size_t descriptorsAfter = settledDescriptors(descriptorsBefore);
    const long residentAfter = residentKib();
    std::cout << "descriptors " << descriptorsBefore << " -> " << descriptorsAfter << ", resident " << residentBefore
              << " KiB -> " << residentAfter << " KiB\n";
    EXPECT_EQ(descriptorsAfter, descriptorsBefore);
#ifndef TARN_SANITIZED  // AddressSanitizer holds freed memory in quarantine; LeakSanitizer checks instead
    EXPECT_LT(residentAfter - residentBefore, 1024) << "resident memory grew";
#endif
    EXPECT_EQ(received, static_cast<std::size_t>((warmUpRounds + rounds) * clients * exchangesPerClient));
    // One connection per client: the clients' polls each reused their own.
    EXPECT_EQ(service.connectionCount(), static_cast<std::size_t>((warmUpRounds + rounds) * clients));
}

}  // namespace
