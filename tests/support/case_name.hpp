// Names for the cases of parameterised tests, as test listings, filters and
// ctest show them: `Suite/Test/CaseName` instead of `Suite/Test/3`.
//
//   INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, testing::Values(...), testsupport::CaseName{});
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testsupport {

// Names a case by one of its members, `name` unless another is given:
// CaseName{} or CaseNameFrom<&Case::label>{}. The member must already be a
// valid name (ASCII letters, digits and '_').
template <auto member = nullptr>
struct CaseNameFrom {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        if constexpr (member == nullptr) {
            return std::string(info.param.name);
        } else {
            return std::string(info.param.*member);
        }
    }
};
using CaseName = CaseNameFrom<>;

// Names a case by a member written in words ("invalid UTF-8"): each
// character a name may not hold becomes '_' ("invalid_UTF_8").
template <auto member>
struct CaseNameFromWords {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        std::string name;
        for (char c : std::string_view(info.param.*member)) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            name += allowed ? c : '_';
        }
        return name;
    }
};

}  // namespace testsupport
