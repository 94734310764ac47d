#pragma once
// Field definitions, data packets (a whole record set) and change packets (its pending
// changes), with the JSON form both sides of the wire speak:
//   {"fields":[{"name":"CDFILIAL","type":"string","size":4}, ...], "rows":[["0001", null], ...]}
//   {"fields":[...], "changes":[{"op":"insert","new":[...]}, {"op":"update","old":[...],"new":[...]},
//                               {"op":"delete","old":[...]}]}

#include "klv/data/value.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace klv::data {

// Provider flags: whether a field takes part in updates and in key matching when the server
// applies changes. A field without flags in its layout has both.
enum ProviderFlag : unsigned {
    NoProviderFlags = 0,
    InUpdate = 1u << 0,
    InKey = 1u << 1,
    DefaultProviderFlags = InUpdate | InKey,
};

// Each flag under the name a column list gives it, in the order a list written here names them.
struct ProviderFlagName {
    ProviderFlag flag;
    std::string_view name;
};
inline constexpr ProviderFlagName providerFlagNames[] = {{InUpdate, "update"}, {InKey, "key"}};

// The flag a column list names `name`; NoProviderFlags for a name that is no flag.
constexpr ProviderFlag providerFlagNamed(std::string_view name)
{
    for (const ProviderFlagName& n : providerFlagNames)
        if (n.name == name)
            return n.flag;
    return NoProviderFlags;
}

struct FieldDef {
    std::string name;
    FieldType type = FieldType::String;
    int size = 0;  // most characters the field holds; 0 for none (date-times)
    bool fixed = false;
    unsigned flags = DefaultProviderFlags;

    bool operator==(const FieldDef&) const = default;
};

using Fields = std::vector<FieldDef>;
using Row = std::vector<Value>;

struct DataPacket {
    Fields fields;
    std::vector<Row> rows;
    bool operator==(const DataPacket&) const = default;
};

enum class ChangeOp { Insert, Update, Delete };

struct Change {
    ChangeOp op = ChangeOp::Insert;
    Row oldRow;  // update and delete
    Row newRow;  // insert and update
    bool operator==(const Change&) const = default;
};

struct ChangePacket {
    Fields fields;
    std::vector<Change> changes;
    bool operator==(const ChangePacket&) const = default;
};

// A packet that cannot be read or does not fit the layout it is meant for. The message is
// for the operator (Portuguese) and names the offending column or element.
class PacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[nodiscard]] boost::json::value toJson(const Fields& fields);
[[nodiscard]] boost::json::value toJson(const DataPacket& packet);
// The data packet's JSON around rows already in JSON (one array per row, in the fields' order):
// the one writer of {"fields":…,"rows":…}, for a side that builds rows straight from its source.
[[nodiscard]] boost::json::value packetJson(const Fields& fields, boost::json::array rows);
// The change packet's tree, read back from its text (changePacketText is the one writer).
[[nodiscard]] boost::json::value toJson(const ChangePacket& packet);

// The one writer of a change packet's text, fed straight from the rows that hold the changes, so
// a record set writes its change log without copying it into a ChangePacket or a JSON tree first:
//   ChangePacketWriter w(fields);
//   w.update(oldRow, newRow);  // in the order the server is to apply them
//   std::string text = std::move(w).finish();
// Every row must have one value per field; the text is what Boost.JSON writes for toJson's tree.
class ChangePacketWriter {
public:
    explicit ChangePacketWriter(const Fields& fields);
    // The same writer around the "fields" member already written: fieldsJsonText of the fields.
    explicit ChangePacketWriter(std::string_view fieldsText);
    void insert(const Row& newRow);
    void update(const Row& oldRow, const Row& newRow);
    void remove(const Row& oldRow);
    [[nodiscard]] std::string finish() &&;

private:
    void open(std::string_view opAndFirstMember);
    void row(const Row& values);
    void rowValueByValue(const Row& values);

    std::string out_;
    bool first_ = true;
};

[[nodiscard]] std::string changePacketText(const ChangePacket& packet);

// Throw PacketError on anything malformed: missing members, a row of the wrong length,
// a value of the wrong JSON type, an unparseable date-time, invalid UTF-8 in a name.
[[nodiscard]] Fields fieldsFromJson(const boost::json::value& json);
[[nodiscard]] DataPacket dataPacketFromJson(const boost::json::value& json);
[[nodiscard]] ChangePacket changePacketFromJson(const boost::json::value& json);

// Convenience for text: parse JSON, then the packet. Malformed JSON is a PacketError too.
[[nodiscard]] DataPacket parseDataPacket(std::string_view json);
[[nodiscard]] ChangePacket parseChangePacket(std::string_view json);

// Index of the field named `name` (exact match), or -1.
[[nodiscard]] int fieldIndex(const Fields& fields, std::string_view name);

}  // namespace klv::data
