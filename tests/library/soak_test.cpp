// Ten thousand status exchanges on one client: no growth in open file
// descriptors, connections or memory. The sanitizer build adds LeakSanitizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_service/fake_service.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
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

TEST(Soak, TenThousandStatusExchangesOnOneClient) {
    fake::FakeService service(fake::Scheme::Http);
    const std::string answer =
        R"({"code":200,"result":{"data":{"task_id":"t1","task_status":"running","new_messages":[)"
        R"({"severity":"warning","file":"main.cpp","line":"3","message":"unused"}]}}})";
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, answer));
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

    EXPECT_EQ(openDescriptors(), descriptorsBefore);
#ifndef TARN_SANITIZED  // AddressSanitizer holds freed memory in quarantine; LeakSanitizer checks instead
    EXPECT_LT(residentKib() - residentBefore, 1024) << "resident memory grew";
#else
    (void)residentBefore;
#endif
    EXPECT_EQ(received, 10200u);
    EXPECT_EQ(service.connectionCount(), 1u);
}

}  // namespace
