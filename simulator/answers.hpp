// The JSON bodies of the simulator's answers.
#pragma once

#include <string>
#include <string_view>

#include "simulator/compile_tasks.hpp"
#include "simulator/repositories.hpp"

namespace tarnsim {

// A compile task answer (start, status, cancel):
// {"code":200,"result":{"data":{"task_id":...,"new_messages":[...],...}}}.
std::string taskAnswer(const TaskView& task);

// A refused compile start: the JSON "code" is `code` (not 200) and
// "message" says why; "result" holds an empty "data".
std::string refusedTaskAnswer(int code, std::string_view message);

// A repository answer: {"created_repository_url":...,"errors":{...},"error":...};
// "errors" holds a list for each field with complaints ("name", "repotype",
// "visibility", "description").
std::string repositoryAnswer(const RepositoryOutcome& outcome);

// The body of an HTTP error answer (401, 404, ...): {"code":N,"message":...}.
std::string errorAnswer(int code, std::string_view message);

}  // namespace tarnsim
