/*
 * Compiles a filter text into a tree of nodes once, then evaluates that tree against each row it
 * is given. Parser reads one token ahead and descends from OR through AND and NOT to a single
 * comparison, resolving column names to indexes on the way. The literal and, for quoted text, the
 * column's type choose which comparison node is built. Text that cannot be parsed raises
 * EDatabaseError with a 1-based position, so no half-built filter is returned. Rows passed to
 * matches() must have their columns in the order of the fields given to parse().
 */
#include "dataset/Filter.h"

#include "dataset/FieldText.h"
#include "services/Abort.h"

#include <charconv>
#include <optional>
#include <vector>

namespace klv::framework::detail {

using klv::data::DateTime;
using klv::data::FieldType;
using klv::data::Row;
using klv::data::Value;

// One condition of the tree. Nodes own their children and eval() changes nothing, so one tree
// serves any number of rows.
class FilterNode {
public:
    virtual ~FilterNode() = default;
    virtual bool eval(const Row& row) const = 0;
};

namespace {

enum class CompareOp { Eq, Ne, Lt, Gt, Le, Ge };

// The one place where operators get their meaning; T supplies the ordering, so text, dates and
// numbers share it.
template <typename T> bool compare(const T& a, const T& b, CompareOp op)
{
    switch (op) {
    case CompareOp::Eq: return a == b;
    case CompareOp::Ne: return a != b;
    case CompareOp::Lt: return a < b;
    case CompareOp::Gt: return a > b;
    case CompareOp::Le: return a <= b;
    case CompareOp::Ge: return a >= b;
    }
    return false;
}

std::optional<double> parseNumber(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    // from_chars() takes a leading minus but no plus, so the plus is dropped first.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // from_chars() stops at the first character it cannot use, so the whole text must be consumed:
    // "12,5" would otherwise count as 12.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return d;
}

// A column compared with a quoted text: a null field reads as empty text, as AsString gives it.
class TextCompare final : public FilterNode {
public:
    TextCompare(std::size_t col, CompareOp op, std::string literal) : col_(col), op_(op), literal_(std::move(literal))
    {
    }
    bool eval(const Row& row) const override
    {
        // The index is not checked here; it was found in the field list at parse time and relies
        // on the row having the same layout.
        const Value& v = row[col_];
        static const std::string empty;
        // UTF-8 byte order is code point order.
        if (v.isText())
            return compare<std::string_view>(v.text(), literal_, op_);
        // With the null read as empty, a null column satisfies both = '' and < 'A'.
        if (v.isNull())
            return compare<std::string_view>(empty, literal_, op_);
        return compare(v.asText(), literal_, op_);
    }

private:
    std::size_t col_;
    CompareOp op_;
    std::string literal_;
};

// A date-time column compared with a quoted date: a null date satisfies no comparison.
class DateCompare final : public FilterNode {
public:
    DateCompare(std::size_t col, CompareOp op, DateTime literal) : col_(col), op_(op), literal_(literal) {}
    bool eval(const Row& row) const override
    {
        const Value& v = row[col_];
        // The type test comes first because dateTime() is only meaningful on a date-time value.
        return v.isDateTime() && compare(v.dateTime(), literal_, op_);
    }

private:
    std::size_t col_;
    CompareOp op_;
    DateTime literal_;
};

// A column compared with a number: a field whose text is not a number satisfies no comparison.
class NumberCompare final : public FilterNode {
public:
    NumberCompare(std::size_t col, CompareOp op, double literal) : col_(col), op_(op), literal_(literal) {}
    bool eval(const Row& row) const override
    {
        const Value& v = row[col_];
        // Numbers are read from the stored text. Null and date-time values stop here and fail even
        // <>.
        if (!v.isText())
            return false;
        const auto d = parseNumber(v.text());
        return d && compare(*d, literal_, op_);
    }

private:
    std::size_t col_;
    CompareOp op_;
    double literal_;
};

class NotNode final : public FilterNode {
public:
    explicit NotNode(std::unique_ptr<FilterNode> a) : a_(std::move(a)) {}
    // Plain two-valued negation: a null number column fails QTY = 5, so NOT QTY = 5 accepts that
    // row, while QTY <> 5 does not.
    bool eval(const Row& row) const override { return !a_->eval(row); }

private:
    std::unique_ptr<FilterNode> a_;
};

class BinaryNode final : public FilterNode {
public:
    BinaryNode(bool isAnd, std::unique_ptr<FilterNode> a, std::unique_ptr<FilterNode> b)
        : isAnd_(isAnd), a_(std::move(a)), b_(std::move(b))
    {
    }
    bool eval(const Row& row) const override
    {
        // The right side is evaluated only when the left one has not already decided the result.
        return isAnd_ ? a_->eval(row) && b_->eval(row) : a_->eval(row) || b_->eval(row);
    }

private:
    bool isAnd_;
    std::unique_ptr<FilterNode> a_, b_;
};

enum class Tok { End, Ident, Text, Number, Op, LParen, RParen, And, Or, Not };

struct Token {
    Tok kind = Tok::End;
    QString text;  // identifier, literal (quotes removed), operator or number as written
    int pos = 0;   // 1-based character position where the token starts
};

// Recursive descent with one token of lookahead: each parse method starts with tok_ on its first
// token and leaves tok_ on the first token after its part. It keeps references to the text and the
// fields, so both must outlive it.
class Parser {
public:
    Parser(const QString& text, const klv::data::Fields& fields) : s_(text), fields_(fields) { advance(); }

    std::unique_ptr<FilterNode> parseAll()
    {
        auto node = parseOr();
        // parseOr() stops at the first token it cannot use, so anything left over is an error,
        // such as the second parenthesis in "(A = 1))".
        if (tok_.kind != Tok::End)
            fail(tok_.pos, tok_.kind == Tok::RParen ? QStringLiteral("')' sem '(' correspondente")
                                                    : QStringLiteral("esperado AND, OR ou o fim da expressão"));
        return node;
    }

private:
    [[noreturn]] void fail(int pos, const QString& what) const
    {
        throw EDatabaseError(
            QStringLiteral("Erro de sintaxe no filtro na posição %1: %2.").arg(pos).arg(what).toStdString());
    }

    static bool isIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
    static bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // Reads the next token into tok_.
    void advance()
    {
        while (i_ < s_.size() && s_[i_].isSpace())
            ++i_;
        tok_ = Token{};
        // Set before the end test, so an End token also has a position: one past the last
        // character.
        tok_.pos = static_cast<int>(i_) + 1;
        if (i_ >= s_.size())
            return;
        const QChar c = s_[i_];
        if (c == u'(') {
            tok_.kind = Tok::LParen;
            ++i_;
        } else if (c == u')') {
            tok_.kind = Tok::RParen;
            ++i_;
        } else if (c == u'\'') {
            tok_.kind = Tok::Text;
            ++i_;
            for (;;) {
                if (i_ >= s_.size())
                    fail(tok_.pos, QStringLiteral("texto entre aspas sem a aspa final"));
                if (s_[i_] == u'\'') {
                    // A doubled quote must be tested before the closing one: 'D''Or' gives D'Or
                    // and does not end after the D.
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == u'\'') {  // '' stands for one quote
                        tok_.text += u'\'';
                        i_ += 2;
                        continue;
                    }
                    ++i_;
                    break;
                }
                tok_.text += s_[i_++];
            }
        } else if (c == u'=' || c == u'<' || c == u'>') {
            tok_.kind = Tok::Op;
            tok_.text = c;
            ++i_;
            // Takes the longest operator, so "<=" is one token. "=<" is not joined and fails
            // later, where a literal is expected.
            if (i_ < s_.size() && ((c == u'<' && (s_[i_] == u'>' || s_[i_] == u'=')) || (c == u'>' && s_[i_] == u'=')))
                tok_.text += s_[i_++];
        } else if (c.isDigit() || ((c == u'-' || c == u'+' || c == u'.') && i_ + 1 < s_.size() &&
                                   (s_[i_ + 1].isDigit() || s_[i_ + 1] == u'.'))) {
            tok_.kind = Tok::Number;
            // A sign belongs to the number, as in "-5". Dots are gathered without counting, so
            // "1.2.3" is one token that parseComparison() refuses.
            tok_.text += s_[i_++];
            while (i_ < s_.size() && (s_[i_].isDigit() || s_[i_] == u'.'))
                tok_.text += s_[i_++];
            // Stops "12abc" at the a instead of reading a number followed by a name.
            if (i_ < s_.size() && isIdentChar(s_[i_]))
                fail(static_cast<int>(i_) + 1, QStringLiteral("número mal formado"));
        } else if (isIdentStart(c)) {
            while (i_ < s_.size() && isIdentChar(s_[i_]))
                tok_.text += s_[i_++];
            // Keywords match in any case, so a column named And, Or or Not cannot be used in a
            // filter.
            const QString upper = tok_.text.toUpper();
            tok_.kind = upper == u"AND" ? Tok::And : upper == u"OR" ? Tok::Or : upper == u"NOT" ? Tok::Not : Tok::Ident;
        } else {
            fail(tok_.pos, QStringLiteral("caractere inesperado '%1'").arg(c));
        }
    }

    std::unique_ptr<FilterNode> parseOr()
    {
        // AND is parsed one level down and so binds tighter: A = 1 OR B = 2 AND C = 3 means A = 1
        // OR (B = 2 AND C = 3).
        auto left = parseAnd();
        while (tok_.kind == Tok::Or) {
            advance();
            left = std::make_unique<BinaryNode>(false, std::move(left), parseAnd());
        }
        return left;
    }

    std::unique_ptr<FilterNode> parseAnd()
    {
        auto left = parseNot();
        while (tok_.kind == Tok::And) {
            advance();
            // The tree so far becomes the left child, so a chain groups from the left.
            left = std::make_unique<BinaryNode>(true, std::move(left), parseNot());
        }
        return left;
    }

    std::unique_ptr<FilterNode> parseNot()
    {
        if (tok_.kind == Tok::Not) {
            advance();
            // Calls itself so that NOT can be repeated. It covers only the next comparison or
            // parenthesis: NOT A = 1 AND B = 2 negates A = 1 alone.
            return std::make_unique<NotNode>(parseNot());
        }
        return parsePrimary();
    }

    std::unique_ptr<FilterNode> parsePrimary()
    {
        if (tok_.kind == Tok::LParen) {
            // Kept because tok_ moves on, and the error for a missing ')' names where the group
            // was opened.
            const int open = tok_.pos;
            advance();
            auto inner = parseOr();
            if (tok_.kind != Tok::RParen)
                fail(tok_.pos, QStringLiteral("esperado ')' para fechar o '(' da posição %1").arg(open));
            advance();
            return inner;
        }
        return parseComparison();
    }

    std::unique_ptr<FilterNode> parseComparison()
    {
        if (tok_.kind != Tok::Ident)
            fail(tok_.pos, tok_.kind == Tok::End ? QStringLiteral("fim inesperado; esperado o nome de uma coluna")
                                                 : QStringLiteral("esperado o nome de uma coluna"));
        // A copy, since advance() overwrites tok_ while the name is still needed for messages.
        const Token column = tok_;
        const int col = fieldIndexCi(column.text);
        if (col < 0)
            throw EDatabaseError(
                QStringLiteral("Filtro: a coluna %1 (posição %2) não existe neste conjunto de registros.")
                    .arg(column.text)
                    .arg(column.pos)
                    .toStdString());
        advance();
        if (tok_.kind != Tok::Op)
            fail(tok_.pos, QStringLiteral("esperado um operador de comparação (=, <>, <, >, <=, >=) depois de %1")
                               .arg(column.text));
        const CompareOp op = opFrom(tok_.text);
        advance();
        const Token lit = tok_;
        const std::size_t c = static_cast<std::size_t>(col);
        std::unique_ptr<FilterNode> node;
        // A quoted literal on a column that is not a date-time is compared as text, even if it
        // holds digits: '10' sorts before '9'. Numeric order needs the number unquoted.
        if (lit.kind == Tok::Text) {
            std::optional<DateTime> dt;
            // A bad date is refused while parsing, rather than becoming a filter that matches
            // nothing.
            if (fields_[c].type == FieldType::DateTime && !(dt = parseDateTimeText(lit.text)))
                fail(lit.pos, QStringLiteral("'%1' não é uma data válida para a coluna %2").arg(lit.text, column.text));
            if (dt)
                node = std::make_unique<DateCompare>(c, op, *dt);
            else
                node = std::make_unique<TextCompare>(c, op, lit.text.toStdString());
        } else if (lit.kind == Tok::Number) {
            bool ok = false;
            const double d = lit.text.toDouble(&ok);
            if (!ok)
                fail(lit.pos, QStringLiteral("número mal formado"));
            node = std::make_unique<NumberCompare>(c, op, d);
        } else {
            fail(lit.pos, QStringLiteral("esperado um texto entre aspas ou um número"));
        }
        // Moves past the literal only once it is accepted, leaving tok_ on AND, OR, ')' or the end
        // for the callers.
        advance();
        return node;
    }

    static CompareOp opFrom(const QString& op)
    {
        if (op == u"=")
            return CompareOp::Eq;
        if (op == u"<>")
            return CompareOp::Ne;
        if (op == u"<")
            return CompareOp::Lt;
        if (op == u">")
            return CompareOp::Gt;
        if (op == u"<=")
            return CompareOp::Le;
        // Only ">=" is left, as advance() produces no other operator text.
        return CompareOp::Ge;
    }

    int fieldIndexCi(const QString& name) const
    {
        // Case is ignored and the first match wins if two names differ only in case.
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (QString::fromStdString(fields_[i].name).compare(name, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        return -1;
    }

    const QString& s_;
    const klv::data::Fields& fields_;
    qsizetype i_ = 0;
    Token tok_;
};

}  // namespace

// FilterNode is complete from here on, which a unique_ptr needs in order to delete its node.
FilterExpression::FilterExpression() = default;
FilterExpression::FilterExpression(FilterExpression&&) noexcept = default;
FilterExpression& FilterExpression::operator=(FilterExpression&&) noexcept = default;
FilterExpression::~FilterExpression() = default;

FilterExpression FilterExpression::parse(const QString& text, const klv::data::Fields& fields)
{
    FilterExpression e;
    // Blank text leaves root_ empty, which matches() takes as no filter: every row passes.
    if (text.trimmed().isEmpty())
        return e;
    e.root_ = Parser(text, fields).parseAll();
    return e;
}

bool FilterExpression::matches(const Row& row) const
{
    return !root_ || root_->eval(row);
}

}  // namespace klv::framework::detail
