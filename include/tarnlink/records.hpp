// Response records: the service's JSON answers, decoded.
//
// Plain data with public members in declaration order. Each member holds the
// value of one key of the answer; decoding matches keys only, never member
// names. The keys are listed once, with the decoder (tarnlink/record_fields.hpp
// in the library's sources).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnlink {

// One message of a compile task.
struct NewMessages {
    std::string Severity;
    std::string Message;
    float Percent = 0;
    std::string Action;
    std::string Type;
    std::string File;
    std::string Text;
    std::int32_t Col = 0;
    std::string Line;  // a JSON string, not a number
};

// The linker's size totals.
struct LinkTotals {
    std::int32_t Code = 0;
    std::int32_t Codeincdata = 0;
    std::int32_t ROData = 0;
    std::int32_t RWData = 0;
    std::int32_t ZIData = 0;
    std::int32_t Debug = 0;
};

// The state of a compile task.
struct Data {
    std::string Binary;
    std::string TaskStatus;
    std::string Program;
    std::string TaskId;
    std::string FinisheddAt;
    bool TaskComplete = false;
    bool CompilationSuccess = false;
    std::vector<tarnlink::NewMessages> NewMessages;
    std::string StartedAt;
    tarnlink::LinkTotals LinkTotals;
    float TimeTaken = 0;
};

struct Result {
    tarnlink::Data Data;
};

// The answer to a compile task request.
struct Response {
    std::int32_t Code = 0;  // 200 means success
    tarnlink::Result Result;

    std::string TaskId() const { return Result.Data.TaskId; }
    bool TaskComplete() const { return Result.Data.TaskComplete; }
    std::string TaskStatus() const { return Result.Data.TaskStatus; }
    bool CompilationSuccess() const { return Result.Data.CompilationSuccess; }
};

// The service's complaints about a repository request, field by field.
struct Errors {
    std::vector<std::string> Repotype;
    std::vector<std::string> Name;
};

// The answer to a repository request.
struct RepoResponse {
    std::string CreatedRepositoryUrl;
    tarnlink::Errors Errors;
    bool Error = false;
};

}  // namespace tarnlink
