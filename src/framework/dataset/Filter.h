#pragma once
// Filter expressions of a record set, evaluated over the records' values (never turned into SQL):
//   CDFILIAL = '0001' AND (NMPAIS <> 'O''Brien' OR NOT NRSEQ >= 2)
// Comparisons of a column with a quoted text or a number (=, <>, <, >, <=, >=), AND, OR, NOT,
// parentheses; keywords in any letter case. NOT binds tighter than AND, AND tighter than OR.

#include "klv/data/packet.h"

#include <QString>

#include <memory>

namespace klv::framework::detail {

class FilterNode;

class FilterExpression {
public:
    // Throws EDatabaseError naming the position (1-based, in characters) of a syntax error, or
    // the unknown column. An empty or blank text gives an expression every record passes.
    static FilterExpression parse(const QString& text, const klv::data::Fields& fields);

    FilterExpression();
    FilterExpression(FilterExpression&&) noexcept;
    FilterExpression& operator=(FilterExpression&&) noexcept;
    ~FilterExpression();

    [[nodiscard]] bool matches(const klv::data::Row& row) const;
    [[nodiscard]] bool isEmpty() const { return !root_; }

private:
    std::unique_ptr<FilterNode> root_;
};

}  // namespace klv::framework::detail
