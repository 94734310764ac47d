#include "klv/data/packet.h"

#include "klv/data/json_error.h"
#include "klv/data/json_string.h"
#include "klv/data/packet_reader.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

#include <cstring>

namespace json = boost::json;

namespace klv::data {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw PacketError(what);
}

const json::object& asObject(const json::value& v, const std::string& what)
{
    if (!v.is_object())
        fail(what + " deve ser um objeto JSON.");
    return v.get_object();
}

const json::array& memberArray(const json::object& o, std::string_view key, const std::string& what)
{
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_array())
        fail(what + " sem a lista \"" + std::string(key) + "\".");
    return v->get_array();
}

json::value valueToJson(const Value& v)
{
    if (v.isText())
        return json::string(v.text());
    if (v.isDateTime())
        return json::string(v.dateTime().toIso());
    return nullptr;
}

// Names the element being read ("Registro 3 do pacote") only when there is an error to report,
// so reading a large packet builds no text per row.
struct Where {
    const char* kind;
    std::size_t index;
    const char* suffix = "";
    [[nodiscard]] std::string str() const
    {
        return std::string(kind) + " " + std::to_string(index + 1) + " do pacote" + suffix;
    }
};

Value valueFromJson(const json::value& j, const FieldDef& field, const Where& at)
{
    if (j.is_null())
        return Value();
    if (!j.is_string())
        fail(at.str() + ": valor da coluna " + field.name + " deve ser texto ou nulo.");
    const json::string& s = j.get_string();
    if (field.type == FieldType::DateTime) {
        auto dt = DateTime::parse(std::string_view(s.data(), s.size()));
        if (!dt)
            // The text itself is not quoted: a date of birth is personal data, and this message
            // reaches operators' screens and the server's log.
            fail(at.str() + ": data inválida na coluna " + field.name + "; esperado AAAA-MM-DDTHH:MM:SS.");
        return Value(*dt);
    }
    return Value(std::string(s.data(), s.size()));
}

json::array rowToJson(const Row& row)
{
    json::array a;
    a.reserve(row.size());
    for (const Value& v : row)
        a.push_back(valueToJson(v));
    return a;
}

Row rowFromJson(const json::value& j, const Fields& fields, const Where& at)
{
    if (!j.is_array())
        fail(at.str() + " deve ser uma lista de valores.");
    const json::array& a = j.get_array();
    if (a.size() != fields.size())
        fail(at.str() + " tem " + std::to_string(a.size()) + " valores; o pacote define " +
             std::to_string(fields.size()) + " colunas.");
    Row row;
    row.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        row.push_back(valueFromJson(a[i], fields[i], at));
    return row;
}

}  // namespace

json::value toJson(const Fields& fields)
{
    json::array a;
    a.reserve(fields.size());
    for (const FieldDef& f : fields) {
        json::object o;
        o["name"] = f.name;
        o["type"] = fieldTypeName(f.type);
        if (f.size > 0)
            o["size"] = f.size;
        if (f.fixed)
            o["fixed"] = true;
        if (f.flags != DefaultProviderFlags) {
            json::array flags;
            for (const ProviderFlagName& n : providerFlagNames)
                if (f.flags & n.flag)
                    flags.emplace_back(n.name);
            o["flags"] = std::move(flags);
        }
        a.push_back(std::move(o));
    }
    return a;
}

json::value toJson(const DataPacket& packet)
{
    json::array rows;
    rows.reserve(packet.rows.size());
    for (const Row& r : packet.rows)
        rows.push_back(rowToJson(r));
    return packetJson(packet.fields, std::move(rows));
}

json::value packetJson(const Fields& fields, json::array rows)
{
    json::object packet;
    packet.reserve(2);
    packet.emplace("fields", toJson(fields));
    packet.emplace("rows", std::move(rows));
    return packet;
}

json::value toJson(const ChangePacket& packet)
{
    return json::parse(changePacketText(packet));
}

namespace {

void appendDigits(char* at, int value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

// A date-time's text, quoted, is this wide when every part fits its digits (always, for one read
// from a packet).
constexpr std::size_t dateTimeBytes = 21;

bool fitsDigits(const DateTime& dt)
{
    return dt.year >= 0 && dt.year <= 9999 && dt.month >= 0 && dt.month <= 99 && dt.day >= 0 && dt.day <= 99 &&
           dt.hour >= 0 && dt.hour <= 99 && dt.minute >= 0 && dt.minute <= 99 && dt.second >= 0 && dt.second <= 99;
}

// A date-time that fits its digits, quoted, put at `at` (dateTimeBytes bytes).
void putDateTime(char* at, const DateTime& dt)
{
    std::memcpy(at, "\"0000-00-00T00:00:00\"", dateTimeBytes);
    appendDigits(at + 1, dt.year, 4);
    appendDigits(at + 6, dt.month, 2);
    appendDigits(at + 9, dt.day, 2);
    appendDigits(at + 12, dt.hour, 2);
    appendDigits(at + 15, dt.minute, 2);
    appendDigits(at + 18, dt.second, 2);
}

void appendDateTime(std::string& out, const DateTime& dt)
{
    if (!fitsDigits(dt)) {  // never read from a packet; written the way toIso writes it
        appendJsonString(out, dt.toIso());
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + dateTimeBytes);
    putDateTime(out.data() + at, dt);
}

}  // namespace

ChangePacketWriter::ChangePacketWriter(const Fields& fields) : ChangePacketWriter(json::serialize(toJson(fields)))
{
}

ChangePacketWriter::ChangePacketWriter(std::string_view fieldsText)
{
    out_ = "{\"fields\":";
    out_ += fieldsText;
    out_ += ",\"changes\":[";
}

void ChangePacketWriter::open(std::string_view opAndFirstMember)
{
    if (!first_)
        out_.push_back(',');
    first_ = false;
    out_ += opAndFirstMember;
}

void ChangePacketWriter::row(const Row& values)
{
    // Most rows escape nothing: the row goes in with one growth of the text, each value written
    // in place; a row with a text to escape or an odd date-time goes value by value instead.
    std::size_t most = 2 + values.size();
    for (const Value& v : values)
        most += v.isText() ? v.text().size() + 2 : v.isDateTime() ? dateTimeBytes : 4;
    const std::size_t at = out_.size();
    out_.resize(at + most);
    char* p = out_.data() + at;
    *p++ = '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            *p++ = ',';
        const Value& v = values[i];
        if (v.isText()) {
            const std::string& s = v.text();
            *p++ = '"';
            bool escapes = false;
            for (const char c : s) {
                escapes |= jsonEscaped[static_cast<unsigned char>(c)];
                *p++ = c;
            }
            if (escapes) {
                out_.resize(at);
                rowValueByValue(values);
                return;
            }
            *p++ = '"';
        } else if (v.isDateTime()) {
            if (!fitsDigits(v.dateTime())) {
                out_.resize(at);
                rowValueByValue(values);
                return;
            }
            putDateTime(p, v.dateTime());
            p += dateTimeBytes;
        } else {
            std::memcpy(p, "null", 4);
            p += 4;
        }
    }
    *p++ = ']';
    out_.resize(static_cast<std::size_t>(p - out_.data()));
}

void ChangePacketWriter::rowValueByValue(const Row& values)
{
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out_.push_back(',');
        const Value& v = values[i];
        if (v.isText())
            appendJsonString(out_, v.text());
        else if (v.isDateTime())
            appendDateTime(out_, v.dateTime());
        else
            out_ += "null";
    }
    out_.push_back(']');
}

void ChangePacketWriter::insert(const Row& newRow)
{
    open("{\"op\":\"insert\",\"new\":");
    row(newRow);
    out_.push_back('}');
}

void ChangePacketWriter::update(const Row& oldRow, const Row& newRow)
{
    open("{\"op\":\"update\",\"old\":");
    row(oldRow);
    out_ += ",\"new\":";
    row(newRow);
    out_.push_back('}');
}

void ChangePacketWriter::remove(const Row& oldRow)
{
    open("{\"op\":\"delete\",\"old\":");
    row(oldRow);
    out_.push_back('}');
}

std::string ChangePacketWriter::finish() &&
{
    out_ += "]}";
    return std::move(out_);
}

std::string changePacketText(const ChangePacket& packet)
{
    ChangePacketWriter writer(packet.fields);
    for (const Change& c : packet.changes) {
        switch (c.op) {
        case ChangeOp::Insert: writer.insert(c.newRow); break;
        case ChangeOp::Update: writer.update(c.oldRow, c.newRow); break;
        case ChangeOp::Delete: writer.remove(c.oldRow); break;
        }
    }
    return std::move(writer).finish();
}

Fields fieldsFromJson(const json::value& j)
{
    if (!j.is_array())
        fail("Pacote sem a lista \"fields\".");
    Fields fields;
    const json::array& a = j.get_array();
    fields.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The field's place is worded only for a message: a packet read whole never needs it.
        const Where where{"Campo", i};
        const json::object& o = a[i].is_object() ? a[i].get_object() : asObject(a[i], where.str());
        FieldDef f;
        const json::value* name = o.if_contains("name");
        if (!name || !name->is_string() || name->get_string().empty())
            fail(where.str() + " sem nome.");
        f.name = std::string(name->get_string().data(), name->get_string().size());
        const json::value* type = o.if_contains("type");
        if (!type || !type->is_string())
            fail("Coluna " + f.name + " do pacote sem tipo.");
        auto t = fieldTypeFromName(std::string_view(type->get_string().data(), type->get_string().size()));
        if (!t)
            fail("Coluna " + f.name + " do pacote com tipo desconhecido \"" + std::string(type->get_string().c_str()) +
                 "\".");
        f.type = *t;
        if (const json::value* size = o.if_contains("size")) {
            if (!size->is_int64() || size->get_int64() < 0 || size->get_int64() > 1'000'000)
                fail("Coluna " + f.name + " do pacote com tamanho inválido.");
            f.size = static_cast<int>(size->get_int64());
        }
        if (const json::value* fixed = o.if_contains("fixed")) {
            if (!fixed->is_bool())
                fail("Coluna " + f.name + " do pacote com \"fixed\" inválido.");
            f.fixed = fixed->get_bool();
        }
        if (const json::value* flags = o.if_contains("flags")) {
            if (!flags->is_array())
                fail("Coluna " + f.name + " do pacote com \"flags\" inválido.");
            f.flags = NoProviderFlags;
            for (const json::value& flag : flags->get_array()) {
                const ProviderFlag named = flag.is_string() ? providerFlagNamed(flag.get_string()) : NoProviderFlags;
                if (named == NoProviderFlags)
                    fail("Coluna " + f.name + " do pacote com flag desconhecida.");
                f.flags |= named;
            }
        }
        if (fieldIndex(fields, f.name) >= 0)
            fail("Coluna " + f.name + " repetida no pacote.");
        fields.push_back(std::move(f));
    }
    return fields;
}

DataPacket dataPacketFromJson(const json::value& j)
{
    const json::object& o = asObject(j, "O pacote de dados");
    const json::value* fields = o.if_contains("fields");
    if (!fields)
        fail("Pacote sem a lista \"fields\".");
    DataPacket p;
    p.fields = fieldsFromJson(*fields);
    const json::array& rows = memberArray(o, "rows", "Pacote de dados");
    p.rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        p.rows.push_back(rowFromJson(rows[i], p.fields, Where{"Registro", i}));
    return p;
}

ChangePacket changePacketFromJson(const json::value& j)
{
    const json::object& o = asObject(j, "O pacote de alterações");
    const json::value* fields = o.if_contains("fields");
    if (!fields)
        fail("Pacote sem a lista \"fields\".");
    ChangePacket p;
    p.fields = fieldsFromJson(*fields);
    const json::array& changes = memberArray(o, "changes", "Pacote de alterações");
    p.changes.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string where = "Alteração " + std::to_string(i + 1) + " do pacote";
        const json::object& c = asObject(changes[i], where);
        const json::value* op = c.if_contains("op");
        Change ch;
        if (op && *op == "insert")
            ch.op = ChangeOp::Insert;
        else if (op && *op == "update")
            ch.op = ChangeOp::Update;
        else if (op && *op == "delete")
            ch.op = ChangeOp::Delete;
        else
            fail(where + " sem operação válida (insert, update ou delete).");
        if (ch.op != ChangeOp::Insert) {
            const json::value* old = c.if_contains("old");
            if (!old)
                fail(where + " sem os valores antigos (\"old\").");
            ch.oldRow = rowFromJson(*old, p.fields, Where{"Alteração", i, " (old)"});
        }
        if (ch.op != ChangeOp::Delete) {
            const json::value* nw = c.if_contains("new");
            if (!nw)
                fail(where + " sem os valores novos (\"new\").");
            ch.newRow = rowFromJson(*nw, p.fields, Where{"Alteração", i, " (new)"});
        }
        p.changes.push_back(std::move(ch));
    }
    return p;
}

namespace {
json::value parseText(std::string_view text)
{
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec)
        fail("Pacote com JSON inválido: " + jsonErrorText(ec) + ".");
    return v;
}
}  // namespace

DataPacket parseDataPacket(std::string_view json)
{
    if (std::optional<DataPacket> packet = detail::readDataPacket(json))
        return std::move(*packet);
    return dataPacketFromJson(parseText(json));
}

ChangePacket parseChangePacket(std::string_view json)
{
    return changePacketFromJson(parseText(json));
}

int fieldIndex(const Fields& fields, std::string_view name)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name)
            return static_cast<int>(i);
    return -1;
}

}  // namespace klv::data
