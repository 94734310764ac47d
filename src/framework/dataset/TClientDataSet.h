#pragma once
// The record set: an in-memory table of klvdata values with a change log, loaded from and
// turned into data packets, with filter, locate and the events a form hooks into.
//
//   cds.setFieldDefs(klv::data::layouts::inteclieOrev());
//   cds.CreateDataSet();                      // open and empty
//   cds.loadPacket(packet);                   // replaces the content, clears the change log
//   cds.Edit(); cds.FieldByName("NMPAIS").setAsString("Brasil"); cds.Post();
//   if (cds.ChangeCount() > 0) send(cds.Delta());
//
// Grids, forms and tests all read the same set; views follow it through its signals.

#include "klvframework_export.h"

#include "dataset/TField.h"

// moc cannot parse the C++20 standard headers the data core brings in; it needs none of it.
#ifndef Q_MOC_RUN
#include "klv/data/packet.h"
#endif

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klv::framework {

enum DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

struct TLocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false;  // the last key value matches the start of the field's text
};

// The whole content of a set as a value: fields, rows and the pending change log. Another set
// with the same columns takes it through setData and then reports the same pending changes.
class KLVFRAMEWORK_EXPORT TDataSetData {
public:
    TDataSetData();
    [[nodiscard]] bool isNull() const { return !content_; }
    [[nodiscard]] const klv::data::Fields& fields() const;
    [[nodiscard]] int recordCount() const;
    [[nodiscard]] int changeCount() const;

private:
    friend class TClientDataSet;
    struct Content;
    std::shared_ptr<Content> content_;
};

class KLVFRAMEWORK_EXPORT TClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject* parent = nullptr);
    ~TClientDataSet() override;

    // --- Structure -----------------------------------------------------------------------
    // Defines the columns while the set is closed. Fields of names already present keep their
    // TField objects (and display labels and handlers).
    void setFieldDefs(const klv::data::Fields& defs);
    [[nodiscard]] const klv::data::Fields& FieldDefs() const;
    // Opens the set empty, with the defined columns.
    void CreateDataSet();
    void Close();
    [[nodiscard]] bool Active() const { return State() != dsInactive; }

    // --- Content -------------------------------------------------------------------------
    // Replaces the whole content (a pending edit is dropped) and clears the change log; opens
    // on the first row, runs AfterOpen, then AfterScroll when there is a row. Every defined
    // column must be in the packet with its type (columns it does not know are ignored);
    // otherwise EDatabaseError names the column and the set keeps its previous content.
    // A set without columns takes the packet's.
    void loadPacket(const klv::data::DataPacket& packet);
    void loadPacket(klv::data::DataPacket&& packet);
    // Parses a packet's JSON, then loads it; malformed text is an EDatabaseError too.
    void loadJson(std::string_view json);
    // All rows as they stand now (a pending edit not included).
    [[nodiscard]] klv::data::DataPacket toPacket() const;
    [[nodiscard]] TDataSetData Data() const;
    // Takes rows and change log from another set's Data (opens like loadPacket); a null data
    // closes the set.
    void setData(const TDataSetData& data);
    // The same; when nothing else holds this data its records are taken rather than copied, and
    // `data` is left null.
    void setData(TDataSetData&& data);

    // --- Change log ----------------------------------------------------------------------
    [[nodiscard]] int ChangeCount() const;
    // Net effect per record since the last load or merge, in the order records first changed.
    [[nodiscard]] klv::data::ChangePacket Delta() const;
    // What a submission sends for this set: its Delta as JSON while ChangeCount() is above 0,
    // JSON null otherwise (never an empty packet).
    [[nodiscard]] boost::json::value DeltaOrNull() const;
    // The same as the wire carries it: the Delta's text, or the text null.
    [[nodiscard]] std::string DeltaTextOrNull() const;
    // The Delta's text as the wire carries it, written straight from the records.
    [[nodiscard]] std::string DeltaText() const;
    void MergeChangeLog();

    // --- Editing -------------------------------------------------------------------------
    [[nodiscard]] DataSetState State() const;
    void Edit();    // on an empty set begins an append; in edit or insert keeps the state
    void Insert();  // a new row before the current one
    void Append();  // a new row at the end
    // BeforePost runs first; an exception there reaches the caller with state and values
    // as they were. Then the record is stored and AfterPost runs. Nothing in browse mode.
    void Post();
    void Cancel();  // drops the pending edit or insert, then AfterCancel
    void Delete();  // removes the current row (an insert in progress is cancelled instead)
    // Completes a pending edit or insert as a move does: posted when a field was written
    // since it began, cancelled otherwise.
    void CheckBrowseMode();
    // Asks the bound controls to write what they hold but have not written yet (a grid's open
    // cell editor). Post and CheckBrowseMode do it first.
    void UpdateRecord();
    // A field was written since Edit/Insert began.
    [[nodiscard]] bool Modified() const;

    // --- Navigation (each move first runs CheckBrowseMode) ---------------------------------
    void First();
    void Next();
    void Prior();
    void Last();
    [[nodiscard]] bool Eof() const;
    [[nodiscard]] bool Bof() const;
    [[nodiscard]] int RecordCount() const;  // stored rows the filter lets through
    // 1-based; during an insert the position the new row takes; 0 on an empty set.
    [[nodiscard]] int RecNo() const;
    void setRecNo(int recNo);
    [[nodiscard]] bool IsEmpty() const;

    // --- Fields --------------------------------------------------------------------------
    // Field names match without regard to letter case.
    [[nodiscard]] TField& FieldByName(const QString& name) const;  // EDatabaseError when missing
    [[nodiscard]] TField* FindField(const QString& name) const;
    [[nodiscard]] const QList<TField*>& Fields() const;

    // --- Locate and filter ----------------------------------------------------------------
    // keyFields "A;B;C", one value per field. Moves to the first matching row and returns
    // true; returns false and stays otherwise. Indexed: a hash lookup per call.
    bool Locate(const QString& keyFields, const QVariantList& values, TLocateOptions options = {});

    [[nodiscard]] QString Filter() const;
    // Throws EDatabaseError (with the position) on a syntax error or an unknown column, and
    // keeps the previous filter. Changing it while filtered first posts a pending edit/insert.
    void setFilter(const QString& expression);
    [[nodiscard]] bool Filtered() const;
    // Posts a pending edit or insert first, then shows the matching rows from the first.
    void setFiltered(bool filtered);

    // --- Events (not wrapped: an exception goes to the caller of the operation) ------------
    std::function<void(TClientDataSet&)> BeforePost;
    std::function<void(TClientDataSet&)> AfterPost;
    std::function<void(TClientDataSet&)> AfterCancel;
    std::function<void(TClientDataSet&)> AfterOpen;
    std::function<void(TClientDataSet&)> AfterScroll;  // the current record changed

    // --- For bound views: the rows as shown, a row being inserted included -----------------
    [[nodiscard]] int DisplayRowCount() const;
    [[nodiscard]] int CurrentDisplayRow() const;  // -1 when there is none
    [[nodiscard]] bool isPendingRow(int row) const;
    // The field's (display) text in another row, through OnGetText, without moving.
    [[nodiscard]] QString textAt(int row, const TField& field, bool displayText) const;
    // A move to the row shown at `row` (CheckBrowseMode first; the row being inserted stays).
    void moveToDisplayRow(int row);
    // The value stored in a field of the stored row at `index` (0-based, in the order RecNo
    // counts; a row being inserted is not among them), without moving and without the text
    // conversions of textAt; null outside the rows. For scans over a whole column.
    [[nodiscard]] const klv::data::Value& storedValueAt(int index, const TField& field) const;
    // The positions (as storedValueAt counts them) of the stored rows whose field holds exactly
    // this text, in no particular order, found through the hashed index Locate keeps for that
    // column (built on first use, then kept up to date); without moving.
    [[nodiscard]] std::vector<int> storedRowsHolding(const TField& field, const QString& text) const;
    // Moves on whenever the stored rows change (a store that changed values, an insert, a
    // delete, a load, the filter): a summary of the rows made at one value is still right
    // while the set reports that value.
    [[nodiscard]] std::uint64_t storedRevision() const;

signals:
    void aboutToReset();
    void reset();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    void currentRowChanged(int row);
    void stateChanged(klv::framework::DataSetState state);
    void focusControlRequested(klv::framework::TField* field);
    void updateRecordRequested();

private:
    friend class TField;
    struct Private;
    void beginInsert(bool atEnd);

    const klv::data::Value& fieldValue(int index) const;
    void writeField(const TField& field, klv::data::Value value);
    // True when the record being edited holds `text` in the field exactly as writing it would
    // store it; the record then counts as modified, as writeField leaves it for a value it holds.
    bool holdsTextAsWritten(const TField& field, const QString& text);
    void requestFocus(TField* field);

    std::unique_ptr<Private> d_;
};

// A text as a quoted literal of a filter expression, its quotes doubled: O'Brien gives
// 'O''Brien'. Build filters from values with it, so a value can never change the expression.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString FilterLiteral(const QString& text);

}  // namespace klv::framework

Q_DECLARE_METATYPE(klv::framework::DataSetState)
