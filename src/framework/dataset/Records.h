#pragma once
// The records of a record set and their change log. Internal to the record-set component.
//
// Every record remembers how it stood at the last load or merge, so the change log is the
// net effect per record: an insert that is later edited stays one insert, an insert that is
// deleted leaves nothing, edits that bring the values back leave nothing.

#include "klv/data/packet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace klv::framework::detail {

enum class RecordStatus { Unchanged, Modified, Inserted };

struct Record {
    klv::data::Row values;
    klv::data::Row original;  // as loaded or merged; filled only while status is Modified
    RecordStatus status = RecordStatus::Unchanged;
    std::uint64_t changeSeq = 0;  // when the record first entered the change log; 0 if it is not in it
    bool visible = true;          // passes the filter in force
    std::size_t viewPos = 0;      // position among the visible records (see RecordSetView)
};

struct DeletedRecord {
    klv::data::Row original;
    std::uint64_t changeSeq = 0;
};

// All records in their order, plus the deleted ones the change log still needs.
class RecordStore {
public:
    RecordStore() = default;
    RecordStore(const RecordStore& other);
    RecordStore& operator=(const RecordStore& other);
    RecordStore(RecordStore&&) noexcept = default;
    RecordStore& operator=(RecordStore&&) noexcept = default;

    std::vector<std::unique_ptr<Record>> records;
    std::vector<DeletedRecord> deleted;
    std::uint64_t nextSeq = 1;

    // Replace everything by unchanged records holding these rows; the change log is empty.
    void load(std::vector<klv::data::Row>&& rows);

    Record* insertAt(std::size_t index, klv::data::Row values);
    // Precondition: the values differ from the record's (the caller compared them already).
    void update(Record& record, klv::data::Row values);
    void removeAt(std::size_t index);
    [[nodiscard]] std::size_t indexOf(const Record* record) const;

    [[nodiscard]] int changeCount() const;
    [[nodiscard]] std::vector<klv::data::Change> changes() const;
    // The same change log by reference to the rows it holds (null for a row the operation lacks),
    // for writing it out without a copy. Valid until the store changes.
    struct ChangeRef {
        klv::data::ChangeOp op;
        const klv::data::Row* oldRow;
        const klv::data::Row* newRow;
    };
    [[nodiscard]] std::vector<ChangeRef> changeRefs() const;
    void merge();
};

}  // namespace klv::framework::detail
