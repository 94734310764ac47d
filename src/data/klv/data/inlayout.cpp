#include "klv/data/inlayout.h"

#include "klv/data/recent.h"

#include <string>

namespace klv::data {

namespace {

// The last matches made, each by the two lists it was made of: a screen matches its layouts to
// the same lists of the server at every load, and comparing two lists takes one pass where
// finding every column by name takes one per column.
struct Match {
    Fields layout;
    Fields actual;
    std::vector<std::size_t> sources;
};

Recent<Match>& recentMatches()
{
    thread_local Recent<Match> recent;
    return recent;
}

}  // namespace

LayoutMatch::LayoutMatch(const Fields& layout, const Fields& actual) : actual_(actual)
{
    if (const Match* known =
            recentMatches().find([&](const Match& m) { return m.layout == layout && m.actual == actual; })) {
        sources_ = known->sources;
    } else {
        matchByName(layout, actual);
        recentMatches().keep(Match{layout, actual, sources_});
    }
    identity_ = sources_.size() == actual.size();
    for (std::size_t i = 0; identity_ && i < sources_.size(); ++i)
        identity_ = sources_[i] == i;
}

void LayoutMatch::matchByName(const Fields& layout, const Fields& actual)
{
    sources_.reserve(layout.size());
    for (const FieldDef& f : layout) {
        const int i = fieldIndex(actual, f.name);
        if (i < 0)
            throw PacketError("Pacote sem a coluna " + f.name + ".");
        if (actual[static_cast<std::size_t>(i)].type != f.type)
            throw PacketError("Coluna " + f.name + " do pacote é do tipo " +
                              std::string(fieldTypeName(actual[static_cast<std::size_t>(i)].type)) + "; esperado " +
                              std::string(fieldTypeName(f.type)) + ".");
        sources_.push_back(static_cast<std::size_t>(i));
    }
}

void LayoutMatch::arrange(Row& row, const char* what, std::size_t index) const
{
    const auto where = [&] { return std::string(what) + " " + std::to_string(index + 1) + " do pacote"; };
    if (row.size() != actual_.size())
        throw PacketError(where() + " tem " + std::to_string(row.size()) + " valores; o pacote define " +
                          std::to_string(actual_.size()) + " colunas.");
    for (std::size_t c : sources_) {
        const Value& v = row[c];
        if (!v.isNull() && v.isDateTime() != (actual_[c].type == FieldType::DateTime))
            throw PacketError(where() + ": valor da coluna " + actual_[c].name + " não é do tipo " +
                              std::string(fieldTypeName(actual_[c].type)) + ".");
    }
    if (identity_)
        return;
    Row out;
    out.reserve(sources_.size());
    for (std::size_t c : sources_)
        out.push_back(std::move(row[c]));
    row = std::move(out);
}

DataPacket inLayout(const Fields& layout, DataPacket&& packet)
{
    const LayoutMatch match(layout, packet.fields);
    for (std::size_t i = 0; i < packet.rows.size(); ++i)
        match.arrange(packet.rows[i], "Registro", i);
    DataPacket out{layout, std::move(packet.rows)};
    return out;
}

ChangePacket inLayout(const Fields& layout, ChangePacket&& packet)
{
    const LayoutMatch match(layout, packet.fields);
    for (std::size_t i = 0; i < packet.changes.size(); ++i) {
        Change& c = packet.changes[i];
        if (c.op != ChangeOp::Insert)
            match.arrange(c.oldRow, "Alteração", i);
        if (c.op != ChangeOp::Delete)
            match.arrange(c.newRow, "Alteração", i);
    }
    ChangePacket out{layout, std::move(packet.changes)};
    return out;
}

}  // namespace klv::data
