// The one description of the records against the records themselves: its
// list follows declaration order, every JSON key fills its own member (and
// no other), and every record's name shows in the decoding errors.
#include "tarnlink/json/record_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_name.hpp"
#include "tarnlink/json/json_decode.hpp"
#include "tarnlink/records.hpp"
#include "tarnlink/json/value_dump.hpp"

namespace {

// ---- Declaration order -----------------------------------------------------

template <class Record>
class RecordFieldOrder : public testing::Test {};

using AllRecords = testing::Types<tarnlink::NewMessages, tarnlink::LinkTotals, tarnlink::Data, tarnlink::Result,
                                  tarnlink::Response, tarnlink::Errors, tarnlink::RepoResponse>;
// Runs each typed test once per record in AllRecords; a new record is covered only after it is
// added to that list.
TYPED_TEST_SUITE(RecordFieldOrder, AllRecords);

// Later members lie at higher addresses, so the list's member addresses
// rise exactly when it follows declaration order (the dump's order).
TYPED_TEST(RecordFieldOrder, ListsMembersInDeclarationOrder) {
    // Only the addresses of its members matter, not their values.
    const TypeParam record{};
    // Members have different types, so their addresses are kept as integers to fit one list and be
    // compared.
    std::vector<std::uintptr_t> addresses;
    tarnlink::forEachField<TypeParam>(
        [&](const auto& field) { addresses.push_back(reinterpret_cast<std::uintptr_t>(&(record.*field.member))); });
    // Stops here if the number of members visited differs from the declared count, because the
    // order of an incomplete walk would prove little.
    ASSERT_EQ(addresses.size(), tarnlink::fieldCount<TypeParam>);
    // Starts at 1 because each address is compared with the one before it. With the second and
    // third members swapped in the list, the pair at i = 2 falls and fails; a member listed twice
    // in a row fails too, since equal addresses are not less.
    for (std::size_t i = 1; i < addresses.size(); ++i) {
        EXPECT_LT(addresses[i - 1], addresses[i])
            << "member " << i << " of " << tarnlink::RecordFields<TypeParam>::name;
    }
}

// ---- Each key to its own member --------------------------------------------

// One member set through its JSON key alone, and the same member set by
// name: the two records must dump alike, and unlike an empty one.
template <class Record>
struct MemberCase {
    // Names the generated test, so it must be unique within its suite. That is why the code inside
    // link_totals is called LinkTotalsCode, next to the Code at the top level.
    const char* name;
    // Refers to the characters without owning them; the cases use string literals, which live as
    // long as the program.
    std::string_view json;
    // A plain function pointer, so the lambdas in the cases cannot capture anything and each must
    // carry its own value.
    void (*set)(Record&);
};

// GoogleTest finds this by argument-dependent lookup and shows the case by name where it would
// otherwise print raw bytes.
template <class Record>
void PrintTo(const MemberCase<Record>& c, std::ostream* out) {
    *out << c.name;
}

// Works for each record type that decodeJson and dumpValue accept. It returns void because the
// ASSERT macro inside leaves the function with a plain return.
template <class Record>
void expectKeyFillsMember(const MemberCase<Record>& c) {
    Record decoded;
    const auto error = tarnlink::decodeJson(c.json, decoded);
    // Ends the check on a decoding error, since comparing a partly filled record would only add a
    // misleading second failure.
    ASSERT_FALSE(error.has_value()) << *error;
    Record expected;
    c.set(expected);
    // Comparing the whole dumps, not just one member, also exposes a key that fills a second
    // member by mistake.
    EXPECT_EQ(tarnlink::dumpValue(decoded), tarnlink::dumpValue(expected)) << c.json;
    // Guards the check above against passing for nothing: if a case used a value that dumps like
    // an empty record, an ignored key would go unnoticed. This is why the cases use values such as
    // 200 or true, and not 0 or false.
    EXPECT_NE(tarnlink::dumpValue(decoded), tarnlink::dumpValue(Record{})) << c.json;
}

using ResponseCase = MemberCase<tarnlink::Response>;
using RepoResponseCase = MemberCase<tarnlink::RepoResponse>;

// Appends a new message and returns it for the caller to fill. Each setter calls it once on a
// fresh record, which matches the single object in the JSON list; a second call would add another
// message and the dumps would differ.
tarnlink::NewMessages& onlyMessage(tarnlink::Response& response) {
    return response.Result.Data.NewMessages.emplace_back();
}

class ResponseKey : public testing::TestWithParam<ResponseCase> {};

// The JSON nests a key as deeply as its member lies, so a case also depends on the keys above it:
// "severity" is reached through result, data and new_messages. The NewMessages case sets no inner
// member; two empty objects must equal a list resized to 2. Number and string forms matter as
// well, since "col" is given as 7 but "line" as "12".
TEST_P(ResponseKey, FillsItsOwnMember) {
    expectKeyFillsMember(GetParam());
}

// Data and NewMessages members of one type get distinct values, so a key
// bound to its neighbour's member shows.
INSTANTIATE_TEST_SUITE_P(
    EveryMember, ResponseKey,
    testing::Values(ResponseCase{"Code", R"({"code":200})", [](tarnlink::Response& r) { r.Code = 200; }},
                    ResponseCase{"Binary", R"({"result":{"data":{"binary":"b.bin"}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.Binary = "b.bin"; }},
                    ResponseCase{"TaskStatus", R"({"result":{"data":{"task_status":"done"}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.TaskStatus = "done"; }},
                    ResponseCase{"Program", R"({"result":{"data":{"program":"blinky"}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.Program = "blinky"; }},
                    ResponseCase{"TaskId", R"({"result":{"data":{"task_id":"t1"}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.TaskId = "t1"; }},
                    ResponseCase{"FinisheddAt", R"({"result":{"data":{"finished_at":"f"}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.FinisheddAt = "f"; }},
                    ResponseCase{"TaskComplete", R"({"result":{"data":{"task_complete":true}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.TaskComplete = true; }},
                    ResponseCase{"CompilationSuccess", R"({"result":{"data":{"compilation_success":true}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.CompilationSuccess = true; }},
                    ResponseCase{"NewMessages", R"({"result":{"data":{"new_messages":[{},{}]}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.NewMessages.resize(2); }},
                    ResponseCase{"StartedAt", R"({"result":{"data":{"started_at":"s"}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.StartedAt = "s"; }},
                    ResponseCase{"TimeTaken", R"({"result":{"data":{"time_taken":1.5}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.TimeTaken = 1.5f; }},
                    ResponseCase{"Severity", R"({"result":{"data":{"new_messages":[{"severity":"error"}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Severity = "error"; }},
                    ResponseCase{"Message", R"({"result":{"data":{"new_messages":[{"message":"m"}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Message = "m"; }},
                    ResponseCase{"Percent", R"({"result":{"data":{"new_messages":[{"percent":33.3}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Percent = 33.3f; }},
                    ResponseCase{"Action", R"({"result":{"data":{"new_messages":[{"action":"a"}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Action = "a"; }},
                    ResponseCase{"Type", R"({"result":{"data":{"new_messages":[{"type":"Error"}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Type = "Error"; }},
                    ResponseCase{"File", R"({"result":{"data":{"new_messages":[{"file":"main.cpp"}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).File = "main.cpp"; }},
                    ResponseCase{"Text", R"({"result":{"data":{"new_messages":[{"text":"x"}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Text = "x"; }},
                    ResponseCase{"Col", R"({"result":{"data":{"new_messages":[{"col":7}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Col = 7; }},
                    ResponseCase{"Line", R"({"result":{"data":{"new_messages":[{"line":"12"}]}}})",
                                 [](tarnlink::Response& r) { onlyMessage(r).Line = "12"; }},
                    ResponseCase{"LinkTotalsCode", R"({"result":{"data":{"link_totals":{"code":1}}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.LinkTotals.Code = 1; }},
                    ResponseCase{"Codeincdata", R"({"result":{"data":{"link_totals":{"codeincdata":2}}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.LinkTotals.Codeincdata = 2; }},
                    ResponseCase{"ROData", R"({"result":{"data":{"link_totals":{"rodata":3}}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.LinkTotals.ROData = 3; }},
                    ResponseCase{"RWData", R"({"result":{"data":{"link_totals":{"rwdata":4}}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.LinkTotals.RWData = 4; }},
                    ResponseCase{"ZIData", R"({"result":{"data":{"link_totals":{"zidata":5}}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.LinkTotals.ZIData = 5; }},
                    ResponseCase{"Debug", R"({"result":{"data":{"link_totals":{"debug":6}}}})",
                                 [](tarnlink::Response& r) { r.Result.Data.LinkTotals.Debug = 6; }}),
    testsupport::CaseName{});

class RepoResponseKey : public testing::TestWithParam<RepoResponseCase> {};

// Uses the same comparison as the Response cases, with RepoResponse as the root record.
TEST_P(RepoResponseKey, FillsItsOwnMember) {
    expectKeyFillsMember(GetParam());
}

// The keys "errors" and "error" differ by one letter but fill different members: the first holds
// an object whose entries are lists of strings, the second a truth value. Each list has a single
// entry, and the two texts differ, so swapped keys would show.
INSTANTIATE_TEST_SUITE_P(
    EveryMember, RepoResponseKey,
    testing::Values(RepoResponseCase{"CreatedRepositoryUrl", R"({"created_repository_url":"https://x/r"})",
                                     [](tarnlink::RepoResponse& r) { r.CreatedRepositoryUrl = "https://x/r"; }},
                    RepoResponseCase{"Repotype", R"({"errors":{"repotype":["bad type"]}})",
                                     [](tarnlink::RepoResponse& r) { r.Errors.Repotype = {"bad type"}; }},
                    RepoResponseCase{"Name", R"({"errors":{"name":["taken"]}})",
                                     [](tarnlink::RepoResponse& r) { r.Errors.Name = {"taken"}; }},
                    RepoResponseCase{"Error", R"({"error":true})", [](tarnlink::RepoResponse& r) { r.Error = true; }}),
    testsupport::CaseName{});

// ---- Record names in errors ------------------------------------------------

struct NameCase {
    // Holds an array at exactly one place where a record is expected, so the message can name only
    // that record.
    std::string_view json;
    std::string_view message;
};

// The template argument selects the root record, whose name begins the path in the message. When
// decoding succeeds, "(none)" is returned, so the caller gets a failed comparison and does not
// read an empty optional.
template <class Record>
std::string decodeError(std::string_view json) {
    Record record;
    return tarnlink::decodeJson(json, record).value_or("(none)");
}

// Each record's name as the type of a value that does not fit it.
TEST(RecordName, ShowsInTheMismatchMessage) {
    // Each case keeps the outer levels valid so that decoding gets as far as the record under
    // test. In [[]] the outer array fits the list and the inner one fails as an element; the path
    // then ends at new_messages, without an index.
    const NameCase responseCases[] = {
        {R"([])", "json: cannot unmarshal array into value of type Response"},
        {R"({"result":[]})", "json: cannot unmarshal array into field Response.result of type Result"},
        {R"({"result":{"data":[]}})", "json: cannot unmarshal array into field Response.result.data of type Data"},
        {R"({"result":{"data":{"new_messages":[[]]}}})",
         "json: cannot unmarshal array into field Response.result.data.new_messages of type NewMessages"},
        {R"({"result":{"data":{"link_totals":[]}}})",
         "json: cannot unmarshal array into field Response.result.data.link_totals of type LinkTotals"},
    };
    for (const NameCase& c : responseCases) {
        EXPECT_EQ(decodeError<tarnlink::Response>(c.json), c.message) << c.json;
    }
    // Errors is reached through RepoResponse and not through Response, so it needs this second
    // table. Together the two tables cover all the records listed in AllRecords.
    const NameCase repoCases[] = {
        {R"([])", "json: cannot unmarshal array into value of type RepoResponse"},
        {R"({"errors":[]})", "json: cannot unmarshal array into field RepoResponse.errors of type Errors"},
    };
    for (const NameCase& c : repoCases) {
        EXPECT_EQ(decodeError<tarnlink::RepoResponse>(c.json), c.message) << c.json;
    }
}

}  // namespace
