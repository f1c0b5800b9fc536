// The one description of the response records' members, from which both the
// JSON decoder and the value dump work: per record its name (as decoding
// errors show it) and, in declaration order, each member with its JSON key.
//
// A member added to a record in records.hpp needs its line here, in the same
// place; fieldsOf refuses to compile a record whose list misses one.
#pragma once

#include "tarnlink/private_header.hpp"

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "tarnlink/records.hpp"

namespace tarnlink {

template <class Record, class Value>
struct RecordField {
    std::string_view key;
    Value Record::*member;
};

template <class Record, class Value>
constexpr RecordField<Record, Value> field(std::string_view key, Value Record::*member) {
    return {key, member};
}

// Specialised for each record: `name` and the tuple `fields`.
template <class Record>
struct RecordFields;

template <>
struct RecordFields<NewMessages> {
    static constexpr std::string_view name = "NewMessages";
    static constexpr std::tuple fields{
        field("severity", &NewMessages::Severity), field("message", &NewMessages::Message),
        field("percent", &NewMessages::Percent),   field("action", &NewMessages::Action),
        field("type", &NewMessages::Type),         field("file", &NewMessages::File),
        field("text", &NewMessages::Text),         field("col", &NewMessages::Col),
        field("line", &NewMessages::Line),
    };
};

template <>
struct RecordFields<LinkTotals> {
    static constexpr std::string_view name = "LinkTotals";
    static constexpr std::tuple fields{
        field("code", &LinkTotals::Code),     field("codeincdata", &LinkTotals::Codeincdata),
        field("rodata", &LinkTotals::ROData), field("rwdata", &LinkTotals::RWData),
        field("zidata", &LinkTotals::ZIData), field("debug", &LinkTotals::Debug),
    };
};

template <>
struct RecordFields<Data> {
    static constexpr std::string_view name = "Data";
    static constexpr std::tuple fields{
        field("binary", &Data::Binary),
        field("task_status", &Data::TaskStatus),
        field("program", &Data::Program),
        field("task_id", &Data::TaskId),
        field("finished_at", &Data::FinisheddAt),
        field("task_complete", &Data::TaskComplete),
        field("compilation_success", &Data::CompilationSuccess),
        field("new_messages", &Data::NewMessages),
        field("started_at", &Data::StartedAt),
        field("link_totals", &Data::LinkTotals),
        field("time_taken", &Data::TimeTaken),
    };
};

template <>
struct RecordFields<Result> {
    static constexpr std::string_view name = "Result";
    static constexpr std::tuple fields{field("data", &Result::Data)};
};

template <>
struct RecordFields<Response> {
    static constexpr std::string_view name = "Response";
    static constexpr std::tuple fields{field("code", &Response::Code), field("result", &Response::Result)};
};

template <>
struct RecordFields<Errors> {
    static constexpr std::string_view name = "Errors";
    static constexpr std::tuple fields{field("repotype", &Errors::Repotype), field("name", &Errors::Name)};
};

template <>
struct RecordFields<RepoResponse> {
    static constexpr std::string_view name = "RepoResponse";
    static constexpr std::tuple fields{
        field("created_repository_url", &RepoResponse::CreatedRepositoryUrl),
        field("errors", &RepoResponse::Errors),
        field("error", &RepoResponse::Error),
    };
};

template <class Record>
concept DescribedRecord = requires {
    RecordFields<Record>::fields;
};

template <class Record>
inline constexpr std::size_t fieldCount =
    std::tuple_size_v<std::remove_const_t<decltype(RecordFields<Record>::fields)>>;

namespace record_fields_detail {

// Converts to any member type, so that Record{AnyValue{}, ...} compiles
// exactly up to the record's number of members.
struct AnyValue {
    template <class Value>
    operator Value() const;
};

template <class Record, class... Values>
constexpr std::size_t memberCount() {
    if constexpr (requires { Record{Values{}..., AnyValue{}}; }) {
        return memberCount<Record, Values..., AnyValue>();
    } else {
        return sizeof...(Values);
    }
}

}  // namespace record_fields_detail

// The record's fields; refuses to compile when the list misses a member.
template <DescribedRecord Record>
constexpr const auto& fieldsOf() {
    static_assert(fieldCount<Record> == record_fields_detail::memberCount<Record>(),
                  "every member of the record needs its line in RecordFields");
    return RecordFields<Record>::fields;
}

// Calls visit(field) for each member of the record, in declaration order.
template <DescribedRecord Record, class Visit>
constexpr void forEachField(Visit&& visit) {
    std::apply([&visit](const auto&... each) { (visit(each), ...); }, fieldsOf<Record>());
}

}  // namespace tarnlink
