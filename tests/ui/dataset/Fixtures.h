#pragma once
// Small record sets shared by the record-set tests.

#include "dataset/TClientDataSet.h"

#include "klv/data/packet.h"

#include <QString>

#include <initializer_list>
#include <string>
#include <vector>

namespace klvtest {

using klv::data::DataPacket;
using klv::data::Fields;
using klv::data::FieldType;
using klv::data::Row;
using klv::data::Value;

// KEY(4), NAME(30), NUM(5), DT (date-time).
inline Fields smallLayout()
{
    return {
        {"KEY", FieldType::String, 4},
        {"NAME", FieldType::String, 30},
        {"NUM", FieldType::String, 5},
        {"DT", FieldType::DateTime, 0},
    };
}

inline Row row(const char* key, const char* name, const char* num = nullptr)
{
    return {Value(key), name ? Value(name) : Value(), num ? Value(num) : Value(), Value()};
}

inline DataPacket smallPacket(std::initializer_list<Row> rows)
{
    return DataPacket{smallLayout(), std::vector<Row>(rows)};
}

// Three rows: 0001 Ana 10, 0002 Bruno 20, 0003 O'Brien 30.
inline DataPacket threeRows()
{
    return smallPacket({row("0001", "Ana", "10"), row("0002", "Bruno", "20"), row("0003", "O'Brien", "30")});
}

inline void openWith(klv::framework::TClientDataSet& cds, const DataPacket& packet)
{
    cds.setFieldDefs(packet.fields);
    cds.loadPacket(packet);
}

// The KEY column of every row shown, in order.
inline std::vector<std::string> keys(klv::framework::TClientDataSet& cds)
{
    std::vector<std::string> out;
    for (cds.First(); !cds.Eof(); cds.Next())
        out.push_back(cds.FieldByName("KEY").AsString().toStdString());
    return out;
}

}  // namespace klvtest
