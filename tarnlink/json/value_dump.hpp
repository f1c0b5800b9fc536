// One-line value dumps of the records, as log lines show them.
//
// A record renders as its members in declaration order between "{" and "}",
// separated by single spaces; a list as "[a b]"; a text as its bytes; a truth
// value as true/false; a float in the shortest form that reads back as the same
// 32-bit value ("33.3", "1e+06", "1e-05"). The dumps are of the records
// themselves; a caller that shows a reference puts "&" in front.
#pragma once

#include "tarnlink/private_header.hpp"

#include <functional>
#include <string>
#include <string_view>

#include "tarnlink/records.hpp"

namespace tarnlink {

std::string formatFloat32(float value);

std::string dumpValue(const NewMessages& value);
std::string dumpValue(const LinkTotals& value);
std::string dumpValue(const Data& value);
std::string dumpValue(const Result& value);
std::string dumpValue(const Response& value);
std::string dumpValue(const Errors& value);
std::string dumpValue(const RepoResponse& value);

// The same dumps handed over in pieces, each text member whole in one
// piece, so that a record near its size cap is never copied to be shown.
using DumpSink = std::function<void(std::string_view)>;
void dumpValueTo(const Response& value, const DumpSink& sink);
void dumpValueTo(const RepoResponse& value, const DumpSink& sink);

}  // namespace tarnlink
