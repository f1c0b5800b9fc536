/*
 * Builds the JSON bodies of the answers, each in a JsonWriter of its own whose text is returned at
 * the end. The writer is passed by reference to helpers that add their part at its current
 * position, so the order of calls is the order of the output, and each object or array begun must
 * be ended in the matching place. Values that do not exist yet are written as null, whereas an
 * absent percentage and empty error lists are left out altogether.
 */
#include "simulator/answers.hpp"

#include "simulator/json_writer.hpp"

namespace tarnsim {
namespace {

void writeMessage(JsonWriter& json, const CompilerMessage& message) {
    json.beginObject()
        .field("severity", message.severity)
        .field("type", message.type)
        .field("action", message.action)
        .field("file", message.file)
        .field("line", message.line)
        .field("col", message.col)
        .field("message", message.message)
        .field("text", message.text);
    // Present only for messages that carry a percentage; the key is missing otherwise, not null.
    if (message.percent) json.field("percent", *message.percent);
    json.endObject();
}

void writeLinkTotals(JsonWriter& json, const LinkTotals& totals) {
    json.beginObject()
        .field("code", totals.code)
        .field("codeincdata", totals.codeincdata)
        .field("rodata", totals.rodata)
        .field("rwdata", totals.rwdata)
        .field("zidata", totals.zidata)
        .field("debug", totals.debug)
        .endObject();
}

// A text member, or null while it has no value yet.
void textOrNull(JsonWriter& json, std::string_view name, const std::string& value) {
    // The key goes first in either case, so a reader finds the member even when its value is null.
    json.key(name);
    if (value.empty()) {
        json.null();
    } else {
        json.string(value);
    }
}

void writeTaskData(JsonWriter& json, const TaskView& task) {
    json.beginObject()
        .field("task_id", task.taskId)
        .field("program", task.program)
        .field("task_status", task.status)
        .field("task_complete", task.complete)
        .field("compilation_success", task.success)
        .key("new_messages")
        .beginArray();
    // The chain above left the array open, so each message becomes one of its elements; without
    // new messages it stays an empty array.
    for (const auto& message : task.newMessages) writeMessage(json, message);
    json.endArray().field("started_at", task.startedAt);
    textOrNull(json, "finished_at", task.finishedAt);
    textOrNull(json, "binary", task.binary);
    json.key("link_totals");
    // Totals are written only for a successful compile, so zeros are not mistaken for real sizes.
    if (task.success) {
        writeLinkTotals(json, task.linkTotals);
    } else {
        json.null();
    }
    json.field("time_taken", task.timeTaken).endObject();
}

// Without complaints neither key nor list is written, so a request with no field errors yields
// "errors":{}.
void writeErrorList(JsonWriter& json, std::string_view field, const std::vector<std::string>& errors) {
    if (!errors.empty()) json.field(field, errors);
}

}  // namespace

std::string taskAnswer(const TaskView& task) {
    JsonWriter json;
    json.beginObject().field("code", 200).key("result").beginObject().key("data");
    // Writes a complete object as the value of "data"; the two ends that follow close "result" and
    // the outer object.
    writeTaskData(json, task);
    json.endObject().endObject();
    return json.text();
}

// Keeps the nesting of a task answer, so a client can reach "data" before it looks at the code.
std::string refusedTaskAnswer(int code, std::string_view message) {
    JsonWriter json;
    json.beginObject()
        .field("code", code)
        .field("message", message)
        .key("result")
        .beginObject()
        .key("data")
        .beginObject()
        .endObject()
        .endObject()
        .endObject();
    return json.text();
}

std::string repositoryAnswer(const RepositoryOutcome& outcome) {
    JsonWriter json;
    json.beginObject();
    textOrNull(json, "created_repository_url", outcome.url);
    json.key("errors").beginObject();
    writeErrorList(json, "name", outcome.nameErrors);
    writeErrorList(json, "repotype", outcome.repotypeErrors);
    writeErrorList(json, "visibility", outcome.visibilityErrors);
    writeErrorList(json, "description", outcome.descriptionErrors);
    // The refusal flag is written as given, not derived from the lists above.
    json.endObject().field("error", outcome.refused).endObject();
    return json.text();
}

std::string errorAnswer(int code, std::string_view message) {
    JsonWriter json;
    json.beginObject().field("code", code).field("message", message).endObject();
    return json.text();
}

}  // namespace tarnsim
