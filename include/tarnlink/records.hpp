// Response records: the service's JSON answers, decoded.
//
// Plain data with public members in declaration order. Each member's JSON
// key is given beside it; decoding matches keys only (see json_decode.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnlink {

// One message of a compile task ("new_messages" element).
struct NewMessages {
    std::string Severity;  // "severity"
    std::string Message;   // "message"
    float Percent = 0;     // "percent"
    std::string Action;    // "action"
    std::string Type;      // "type"
    std::string File;      // "file"
    std::string Text;      // "text"
    std::int32_t Col = 0;  // "col"
    std::string Line;      // "line" (a JSON string, not a number)
};

// The linker's size totals ("link_totals").
struct LinkTotals {
    std::int32_t Code = 0;         // "code"
    std::int32_t Codeincdata = 0;  // "codeincdata"
    std::int32_t ROData = 0;       // "rodata"
    std::int32_t RWData = 0;       // "rwdata"
    std::int32_t ZIData = 0;       // "zidata"
    std::int32_t Debug = 0;        // "debug"
};

// The state of a compile task ("data").
struct Data {
    std::string Binary;                    // "binary"
    std::string TaskStatus;                // "task_status"
    std::string Program;                   // "program"
    std::string TaskId;                    // "task_id"
    std::string FinisheddAt;               // "finished_at"
    bool TaskComplete = false;             // "task_complete"
    bool CompilationSuccess = false;       // "compilation_success"
    std::vector<tarnlink::NewMessages> NewMessages;  // "new_messages"
    std::string StartedAt;                 // "started_at"
    tarnlink::LinkTotals LinkTotals;       // "link_totals"
    float TimeTaken = 0;                   // "time_taken"
};

struct Result {
    tarnlink::Data Data;  // "data"
};

// The answer to a compile task request.
struct Response {
    std::int32_t Code = 0;     // "code"; 200 means success
    tarnlink::Result Result;   // "result"

    std::string TaskId() const { return Result.Data.TaskId; }
    bool TaskComplete() const { return Result.Data.TaskComplete; }
    std::string TaskStatus() const { return Result.Data.TaskStatus; }
    bool CompilationSuccess() const { return Result.Data.CompilationSuccess; }
};

// The service's complaints about a repository request, field by field.
struct Errors {
    std::vector<std::string> Repotype;  // "repotype"
    std::vector<std::string> Name;      // "name"
};

// The answer to a repository request.
struct RepoResponse {
    std::string CreatedRepositoryUrl;  // "created_repository_url"
    tarnlink::Errors Errors;           // "errors"
    bool Error = false;                // "error"
};

}  // namespace tarnlink
