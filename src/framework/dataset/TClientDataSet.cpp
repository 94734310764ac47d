#include "dataset/TClientDataSet.h"

#include "dataset/Filter.h"
#include "dataset/Locate.h"
#include "dataset/Records.h"
#include "services/Abort.h"

#include "klv/data/inlayout.h"
#include "klv/data/packet_writer.h"
#include "klv/data/recent.h"
#include "klv/data/utf8.h"

#include <QAnyStringView>
#include <QHash>
#include <QScopedValueRollback>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>

namespace klv::framework {

using detail::Record;
using detail::RecordStore;
using klv::data::DataPacket;
using FieldDefList = klv::data::Fields;  // TClientDataSet::Fields() is the field list
using klv::data::Row;
using klv::data::Value;

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw EDatabaseError(message.toStdString());
}

}  // namespace

QString FilterLiteral(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

// ---------------------------------------------------------------------------------------------
// TDataSetData

struct TDataSetData::Content {
    FieldDefList fields;
    RecordStore store;
};

TDataSetData::TDataSetData() = default;

const FieldDefList& TDataSetData::fields() const
{
    static const FieldDefList none;
    return content_ ? content_->fields : none;
}

int TDataSetData::recordCount() const
{
    return content_ ? static_cast<int>(content_->store.records.size()) : 0;
}

int TDataSetData::changeCount() const
{
    return content_ ? content_->store.changeCount() : 0;
}

// ---------------------------------------------------------------------------------------------
// TClientDataSet

struct TClientDataSet::Private {
    explicit Private(TClientDataSet* set) : q(set) {}
    TClientDataSet* q;

    FieldDefList defs;
    std::vector<std::unique_ptr<TField>> fields;
    QList<TField*> fieldList;
    QHash<QString, int> fieldByUpperName;

    RecordStore store;
    // The records the filter lets through, in order (all records when not filtering).
    std::vector<Record*> view;
    std::size_t viewPosValidBelow = 0;  // Record::viewPos is right for view[0 .. this)

    DataSetState state = dsInactive;
    std::ptrdiff_t cur = -1;    // current record in view; during an insert the one current before
    std::size_t insertPos = 0;  // during an insert: the row the new record is shown at
    Row buffer;                 // the record being edited or inserted
    bool modified = false;
    bool inBeforePost = false;
    bool eof = true;
    bool bof = true;

    QString filterText;
    detail::FilterExpression filter;
    bool filtered = false;

    detail::LocateIndexes indexes;
    QString lastKeyFields;
    std::vector<std::size_t> lastKeyColumns;
    detail::LocateIndex* lastIndex = nullptr;  // of lastKeyColumns; reset with the indexes

    // While a view reads another row's text: the row it reads.
    mutable const Row* peek = nullptr;

    std::uint64_t revision = 0;  // see storedRevision()

    void clearIndexes()
    {
        ++revision;
        indexes.clear();
        lastIndex = nullptr;
    }
    bool filtering() const { return filtered && !filter.isEmpty(); }
    bool editing() const { return state == dsEdit || state == dsInsert; }
    Record* current() const
    {
        return cur >= 0 && static_cast<std::size_t>(cur) < view.size() ? view[static_cast<std::size_t>(cur)] : nullptr;
    }

    void markViewChangedFrom(std::size_t pos) { viewPosValidBelow = std::min(viewPosValidBelow, pos); }
    void renumberView()
    {
        for (std::size_t i = viewPosValidBelow; i < view.size(); ++i)
            view[i]->viewPos = i;
        viewPosValidBelow = view.size();
    }
    void rebuildView()
    {
        ++revision;
        view.clear();
        view.reserve(store.records.size());
        const bool f = filtering();
        for (auto& r : store.records) {
            r->visible = !f || filter.matches(r->values);
            if (r->visible) {
                r->viewPos = view.size();
                view.push_back(r.get());
            }
        }
        viewPosValidBelow = view.size();
    }
    // Puts new content in place and opens the set on its first row; the caller runs the
    // open-time events.
    // Opens the set on the records `records()` gives (a copy or the records themselves), laid
    // out as `given` describes them, brought to the set's own columns when it has them.
    template <class Records> void takeData(const FieldDefList& given, Records&& records)
    {
        const FieldDefList layout = defs.empty() ? given : defs;
        RecordStore taken;
        try {
            const klv::data::LayoutMatch match(layout, given);
            taken = records();
            if (!match.identity()) {
                const auto arrange = [&](Row& row) {
                    if (!row.empty())  // an unchanged record keeps no original values
                        match.arrange(row, "Registro", 0);
                };
                for (auto& r : taken.records) {
                    arrange(r->values);
                    arrange(r->original);
                }
                for (auto& del : taken.deleted)
                    arrange(del.original);
            }
        } catch (const klv::data::PacketError& e) {
            fail(QString::fromUtf8(e.what()));
        }
        if (defs.empty())
            q->setFieldDefs(layout);
        replaceContent(std::move(taken));
        runOpenEvents();
    }
    void replaceContent(RecordStore&& content)
    {
        emit q->aboutToReset();
        state = dsBrowse;
        buffer.clear();
        modified = false;
        store = std::move(content);
        clearIndexes();
        rebuildView();
        cur = view.empty() ? -1 : 0;
        bof = true;
        eof = view.empty();
        emit q->reset();
        emit q->stateChanged(dsBrowse);
        emit q->currentRowChanged(q->CurrentDisplayRow());
    }
    void runOpenEvents()
    {
        if (q->AfterOpen)
            q->AfterOpen(*q);
        if (!view.empty() && q->AfterScroll)
            q->AfterScroll(*q);
    }
    // Makes view[index] current (-1: none); AfterScroll when the record changed or `always`.
    void moveTo(std::ptrdiff_t index, bool always)
    {
        const Record* before = current();
        cur = index;
        const Record* after = current();
        if (before != after || always) {
            emit q->currentRowChanged(static_cast<int>(index));
            if (after && q->AfterScroll)
                q->AfterScroll(*q);
        }
    }
    // Completes a pending edit or insert before a move; false when it is still pending (a
    // move asked for from inside BeforePost, which must not carry the record elsewhere).
    bool settle()
    {
        q->CheckBrowseMode();
        return !editing();
    }

    // Post's steps. The inserted buffer stored at view row `row`; false when the filter keeps
    // the new record out of the rows shown.
    bool storeInserted(std::size_t row)
    {
        Record* r = store.insertAt(storeIndexForView(row), std::move(buffer));
        indexes.remember(r);
        ++revision;
        r->visible = !filtering() || filter.matches(r->values);
        if (!r->visible)
            return false;
        view.insert(view.begin() + static_cast<std::ptrdiff_t>(row), r);
        markViewChangedFrom(row);
        cur = static_cast<std::ptrdiff_t>(row);
        return true;
    }
    // The edited buffer stored in the current record; false when the filter no longer lets it
    // through.
    bool storeEdited()
    {
        Record* r = current();
        if (r->values != buffer) {
            indexes.beforeChange(r, buffer);
            store.update(*r, std::move(buffer));
            indexes.afterChange(r);
            ++revision;
        }
        if (filtering() && !filter.matches(r->values)) {
            r->visible = false;
            return false;
        }
        return true;
    }
    // Stored, but the filter no longer lets it through: it leaves the rows shown (an insert was
    // never in them), and the row now at its place, else the last, is current.
    void leaveView(std::size_t row, bool wasInsert)
    {
        emit q->rowAboutToBeRemoved(static_cast<int>(row));
        state = dsBrowse;
        if (!wasInsert) {
            view.erase(view.begin() + static_cast<std::ptrdiff_t>(row));
            markViewChangedFrom(row);
        }
        cur = view.empty() ? -1 : static_cast<std::ptrdiff_t>(std::min(row, view.size() - 1));
        emit q->rowRemoved(static_cast<int>(row));
    }

    // Locate's steps. A walk locates with the same key list every time: its columns, and its
    // index, are resolved once (the check is kept small, to be inlined into Locate).
    void resolveKey(const QString& keyFields)
    {
        if (keyFields != lastKeyFields)
            resolveNewKey(keyFields);
    }
    void resolveNewKey(const QString& keyFields)
    {
        std::vector<std::size_t> resolved;
        for (const QString& name : keyFields.split(u';', Qt::SkipEmptyParts))
            resolved.push_back(static_cast<std::size_t>(q->FieldByName(name.trimmed()).Index()));
        lastKeyFields = keyFields;
        lastKeyColumns = std::move(resolved);
        lastIndex = nullptr;
    }
    // The first row shown whose key columns equal `values`, through the key's index; -1: none.
    std::ptrdiff_t findByIndex(const QVariantList& values, bool caseInsensitive)
    {
        if (!lastIndex || lastIndex->caseInsensitive() != caseInsensitive)
            lastIndex = &indexes.get(lastKeyColumns, caseInsensitive, store);
        std::ptrdiff_t found = -1;
        bool renumbered = false;
        lastIndex->find(values, defs, [&](const Record* r) {
            if (!r->visible)
                return;
            if (!renumbered) {
                renumberView();
                renumbered = true;
            }
            if (found < 0 || static_cast<std::ptrdiff_t>(r->viewPos) < found)
                found = static_cast<std::ptrdiff_t>(r->viewPos);
        });
        return found;
    }
    // The first row shown whose last key column starts with the last value and whose other key
    // columns equal theirs. A prefix cannot be hashed: row by row.
    std::ptrdiff_t findByPrefix(const QVariantList& values, bool caseInsensitive) const
    {
        const std::vector<std::size_t>& columns = lastKeyColumns;
        const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        std::vector<QString> wanted;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const QVariant& v = values[static_cast<qsizetype>(i)];
            wanted.push_back(v.isValid() && !v.isNull() ? v.toString() : QString());
        }
        for (std::size_t row = 0; row < view.size(); ++row) {
            const Row& vals = view[row]->values;
            bool ok = true;
            for (std::size_t i = 0; ok && i < columns.size(); ++i) {
                const QString text = QString::fromStdString(detail::locateText(vals[columns[i]]));
                ok = i + 1 < columns.size() ? text.compare(wanted[i], cs) == 0 : text.startsWith(wanted[i], cs);
            }
            if (ok)
                return static_cast<std::ptrdiff_t>(row);
        }
        return -1;
    }
    // Shows the rows the filter in force lets through, from the first.
    void refilter()
    {
        emit q->aboutToReset();
        rebuildView();
        cur = view.empty() ? -1 : 0;
        bof = true;
        eof = view.empty();
        emit q->reset();
        emit q->currentRowChanged(q->CurrentDisplayRow());
        if (!view.empty() && q->AfterScroll)
            q->AfterScroll(*q);
    }
    // Where in the store a record inserted before view position `pos` goes.
    std::size_t storeIndexForView(std::size_t pos) const
    {
        if (pos >= view.size())
            return store.records.size();
        if (!filtering())
            return pos;
        return store.indexOf(view[pos]);
    }
};

TClientDataSet::TClientDataSet(QObject* parent) : QObject(parent), d_(std::make_unique<Private>(this))
{
    qRegisterMetaType<klv::framework::DataSetState>();
}

TClientDataSet::~TClientDataSet() = default;

// --- Structure ---------------------------------------------------------------------------------

void TClientDataSet::setFieldDefs(const FieldDefList& defs)
{
    if (Active())
        fail(QStringLiteral("Conjunto de registros %1: não é possível alterar os campos com ele aberto.")
                 .arg(objectName()));
    detail::FilterExpression filter;
    if (!d_->filterText.isEmpty())
        filter = detail::FilterExpression::parse(d_->filterText, defs);

    std::vector<std::unique_ptr<TField>> fields;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const QString name = QString::fromStdString(defs[i].name);
        auto old = std::find_if(d_->fields.begin(), d_->fields.end(),
                                [&](const auto& f) { return f && f->FieldName() == name; });
        if (old != d_->fields.end()) {
            (*old)->index_ = static_cast<int>(i);
            (*old)->def_ = defs[i];
            fields.push_back(std::move(*old));
        } else {
            fields.push_back(std::unique_ptr<TField>(new TField(this, static_cast<int>(i), defs[i])));
        }
    }
    d_->defs = defs;
    d_->fields = std::move(fields);
    d_->fieldList.clear();
    d_->fieldByUpperName.clear();
    for (auto& f : d_->fields) {
        d_->fieldList.push_back(f.get());
        d_->fieldByUpperName.insert(f->FieldName().toUpper(), f->Index());
    }
    d_->filter = std::move(filter);
    d_->lastKeyFields.clear();
}

const FieldDefList& TClientDataSet::FieldDefs() const
{
    return d_->defs;
}

void TClientDataSet::CreateDataSet()
{
    if (d_->defs.empty())
        fail(QStringLiteral("Conjunto de registros %1 sem definição de campos.").arg(objectName()));
    loadPacket(DataPacket{d_->defs, {}});
}

void TClientDataSet::Close()
{
    if (!Active())
        return;
    emit aboutToReset();
    d_->state = dsInactive;
    d_->store = RecordStore();
    d_->view.clear();
    d_->viewPosValidBelow = 0;
    d_->clearIndexes();
    d_->buffer.clear();
    d_->modified = false;
    d_->cur = -1;
    d_->eof = d_->bof = true;
    emit reset();
    emit stateChanged(dsInactive);
}

// --- Content -----------------------------------------------------------------------------------

void TClientDataSet::loadPacket(const DataPacket& packet)
{
    loadPacket(DataPacket(packet));
}

void TClientDataSet::loadPacket(DataPacket&& packet)
{
    const FieldDefList layout = d_->defs.empty() ? packet.fields : d_->defs;
    // Every row is checked before anything is touched, so a refused packet leaves the set as it was.
    DataPacket arranged;
    try {
        arranged = klv::data::inLayout(layout, std::move(packet));
    } catch (const klv::data::PacketError& e) {
        fail(QStringLiteral("%1 %2").arg(
            QString::fromUtf8(e.what()),
            QStringLiteral("O conjunto de registros %1 não foi carregado.").arg(objectName())));
    }
    if (d_->defs.empty())
        setFieldDefs(layout);
    RecordStore store;
    store.load(std::move(arranged.rows));
    d_->replaceContent(std::move(store));
    d_->runOpenEvents();
}

void TClientDataSet::loadJson(std::string_view json)
{
    DataPacket packet;
    try {
        packet = klv::data::parseDataPacket(json);
    } catch (const klv::data::PacketError& e) {
        fail(QString::fromUtf8(e.what()));
    }
    loadPacket(std::move(packet));
}

DataPacket TClientDataSet::toPacket() const
{
    DataPacket p;
    p.fields = d_->defs;
    p.rows.reserve(d_->store.records.size());
    for (const auto& r : d_->store.records)
        p.rows.push_back(r->values);
    return p;
}

TDataSetData TClientDataSet::Data() const
{
    TDataSetData data;
    if (!Active())
        return data;
    auto content = std::make_shared<TDataSetData::Content>();
    content->fields = d_->defs;
    content->store = d_->store;
    data.content_ = std::move(content);
    return data;
}

void TClientDataSet::setData(const TDataSetData& data)
{
    if (data.isNull()) {
        Close();
        return;
    }
    const TDataSetData::Content& src = *data.content_;
    d_->takeData(src.fields, [&src] { return src.store; });
}

void TClientDataSet::setData(TDataSetData&& data)
{
    // Another holder still reads these records: they are copied as from any data.
    if (data.isNull() || data.content_.use_count() != 1) {
        setData(std::as_const(data));
        return;
    }
    const std::shared_ptr<TDataSetData::Content> taken = std::move(data.content_);
    d_->takeData(taken->fields, [&taken] { return std::move(taken->store); });
}

// --- Change log --------------------------------------------------------------------------------

int TClientDataSet::ChangeCount() const
{
    return d_->store.changeCount();
}

klv::data::ChangePacket TClientDataSet::Delta() const
{
    return klv::data::ChangePacket{d_->defs, d_->store.changes()};
}

boost::json::value TClientDataSet::DeltaOrNull() const
{
    if (ChangeCount() > 0)
        return boost::json::parse(DeltaText());
    return nullptr;
}

std::string TClientDataSet::DeltaTextOrNull() const
{
    return ChangeCount() > 0 ? DeltaText() : std::string("null");
}

namespace {

// The "fields" member of a layout's change packets. Every confirmation makes its record sets anew
// with the same few layouts, so the texts of the last few layouts are kept for the thread.
const std::string& changeFieldsText(const FieldDefList& defs)
{
    struct Written {
        FieldDefList fields;
        std::string text;
    };
    thread_local klv::data::Recent<Written> recent;
    if (const Written* w = recent.find([&](const Written& w) { return w.fields == defs; }))
        return w->text;
    return recent.keep(Written{defs, klv::data::fieldsJsonText(defs)}).text;
}

}  // namespace

std::string TClientDataSet::DeltaText() const
{
    // The text is copied into the writer before anything else can ask for another layout's.
    klv::data::ChangePacketWriter writer(std::string_view(changeFieldsText(d_->defs)));
    for (const detail::RecordStore::ChangeRef& c : d_->store.changeRefs()) {
        switch (c.op) {
        case klv::data::ChangeOp::Insert: writer.insert(*c.newRow); break;
        case klv::data::ChangeOp::Update: writer.update(*c.oldRow, *c.newRow); break;
        case klv::data::ChangeOp::Delete: writer.remove(*c.oldRow); break;
        }
    }
    return std::move(writer).finish();
}

void TClientDataSet::MergeChangeLog()
{
    d_->store.merge();
}

// --- Editing -----------------------------------------------------------------------------------

DataSetState TClientDataSet::State() const
{
    return d_->state;
}

bool TClientDataSet::Modified() const
{
    return d_->editing() && d_->modified;
}

static void requireActive(const TClientDataSet& set)
{
    if (!set.Active())
        fail(QStringLiteral("Conjunto de registros %1 está fechado.").arg(set.objectName()));
}

void TClientDataSet::Edit()
{
    requireActive(*this);
    if (d_->editing())
        return;
    if (d_->view.empty()) {
        Append();
        return;
    }
    d_->buffer = d_->current()->values;
    d_->modified = false;
    d_->state = dsEdit;
    emit stateChanged(dsEdit);
}

void TClientDataSet::Insert()
{
    beginInsert(false);
}

void TClientDataSet::Append()
{
    beginInsert(true);
}

// A new, empty record before the current row or after the last; the current row moves to it.
void TClientDataSet::beginInsert(bool atEnd)
{
    requireActive(*this);
    if (!d_->settle())
        return;
    const std::size_t pos = atEnd ? d_->view.size() : d_->cur >= 0 ? static_cast<std::size_t>(d_->cur) : 0;
    d_->insertPos = std::min(pos, d_->view.size());
    emit rowAboutToBeInserted(static_cast<int>(d_->insertPos));
    d_->buffer.assign(d_->defs.size(), Value());
    d_->modified = false;
    d_->state = dsInsert;
    d_->eof = d_->bof = false;
    emit rowInserted(static_cast<int>(d_->insertPos));
    emit stateChanged(dsInsert);
    emit currentRowChanged(static_cast<int>(d_->insertPos));
    if (AfterScroll)
        AfterScroll(*this);
}

void TClientDataSet::Post()
{
    if (!d_->editing() || d_->inBeforePost)
        return;  // a Post from inside BeforePost (a grid's enter handler reached through FocusControl) is the same post
    UpdateRecord();
    if (!d_->editing())
        return;
    if (BeforePost) {
        const QScopedValueRollback<bool> inBeforePost(d_->inBeforePost, true);
        BeforePost(*this);
    }
    if (!d_->editing())  // the handler finished the edit itself
        return;
    Private& d = *d_;
    const bool inserting = d.state == dsInsert;
    const std::size_t row = inserting ? d.insertPos : static_cast<std::size_t>(d.cur);
    const bool shown = inserting ? d.storeInserted(row) : d.storeEdited();
    d.buffer.clear();
    d.modified = false;
    if (shown) {
        d.state = dsBrowse;
        emit rowChanged(static_cast<int>(row));
    } else {
        d.leaveView(row, inserting);
    }
    emit stateChanged(dsBrowse);
    if (AfterPost)
        AfterPost(*this);
    if (!shown) {
        emit currentRowChanged(CurrentDisplayRow());
        if (AfterScroll)
            AfterScroll(*this);
    }
}

void TClientDataSet::Cancel()
{
    Private& d = *d_;
    if (!d.editing())
        return;
    const bool wasInsert = d.state == dsInsert;
    if (wasInsert) {
        const int row = static_cast<int>(d.insertPos);
        emit rowAboutToBeRemoved(row);
        d.state = dsBrowse;
        d.buffer.clear();
        d.modified = false;
        emit rowRemoved(row);
    } else {
        d.state = dsBrowse;
        d.buffer.clear();
        d.modified = false;
        emit rowChanged(static_cast<int>(d.cur));
    }
    emit stateChanged(dsBrowse);
    if (AfterCancel)
        AfterCancel(*this);
    if (wasInsert) {
        // Back on the record that was current before the insert began.
        emit currentRowChanged(CurrentDisplayRow());
        if (AfterScroll)
            AfterScroll(*this);
    }
}

void TClientDataSet::Delete()
{
    requireActive(*this);
    Private& d = *d_;
    if (d.state == dsInsert) {
        Cancel();
        return;
    }
    if (d.view.empty())
        fail(QStringLiteral("Conjunto de registros %1 vazio: não há registro para excluir.").arg(objectName()));
    const bool wasEdit = d.state == dsEdit;
    d.state = dsBrowse;
    d.buffer.clear();
    d.modified = false;
    const std::size_t row = static_cast<std::size_t>(d.cur);
    Record* r = d.view[row];
    emit rowAboutToBeRemoved(static_cast<int>(row));
    d.indexes.forget(r);
    ++d.revision;
    const std::size_t storeIndex = d.filtering() ? d.store.indexOf(r) : row;
    d.view.erase(d.view.begin() + static_cast<std::ptrdiff_t>(row));
    d.store.removeAt(storeIndex);
    d.markViewChangedFrom(row);
    d.eof = row >= d.view.size();  // the last row went: the set stands at its end
    d.bof = d.view.empty();
    d.cur = d.view.empty() ? -1 : static_cast<std::ptrdiff_t>(std::min(row, d.view.size() - 1));
    emit rowRemoved(static_cast<int>(row));
    if (wasEdit)
        emit stateChanged(dsBrowse);
    emit currentRowChanged(CurrentDisplayRow());
    if (AfterScroll)
        AfterScroll(*this);
}

void TClientDataSet::UpdateRecord()
{
    if (d_->editing())
        emit updateRecordRequested();
}

void TClientDataSet::CheckBrowseMode()
{
    if (!d_->editing())
        return;
    UpdateRecord();
    if (!d_->editing())
        return;
    if (d_->modified)
        Post();
    else
        Cancel();
}

// --- Navigation --------------------------------------------------------------------------------

void TClientDataSet::First()
{
    requireActive(*this);
    if (!d_->settle())
        return;
    d_->bof = true;
    d_->eof = d_->view.empty();
    d_->moveTo(d_->view.empty() ? -1 : 0, true);
}

void TClientDataSet::Next()
{
    requireActive(*this);
    if (!d_->settle())
        return;
    if (d_->cur + 1 < static_cast<std::ptrdiff_t>(d_->view.size())) {
        d_->bof = d_->eof = false;
        d_->moveTo(d_->cur + 1, false);
    } else {
        d_->eof = true;
    }
}

void TClientDataSet::Prior()
{
    requireActive(*this);
    if (!d_->settle())
        return;
    if (d_->cur > 0) {
        d_->bof = d_->eof = false;
        d_->moveTo(d_->cur - 1, false);
    } else {
        d_->bof = true;
    }
}

void TClientDataSet::Last()
{
    requireActive(*this);
    if (!d_->settle())
        return;
    d_->eof = true;
    d_->bof = d_->view.empty();
    d_->moveTo(static_cast<std::ptrdiff_t>(d_->view.size()) - 1, true);
}

bool TClientDataSet::Eof() const
{
    return d_->state != dsInsert && (d_->eof || d_->view.empty());
}

bool TClientDataSet::Bof() const
{
    return d_->state != dsInsert && (d_->bof || d_->view.empty());
}

int TClientDataSet::RecordCount() const
{
    return static_cast<int>(d_->view.size());
}

int TClientDataSet::RecNo() const
{
    if (d_->state == dsInsert)
        return static_cast<int>(d_->insertPos) + 1;
    return static_cast<int>(d_->cur) + 1;
}

void TClientDataSet::setRecNo(int recNo)
{
    requireActive(*this);
    if (!d_->settle() || d_->view.empty())
        return;
    const auto index = std::clamp<std::ptrdiff_t>(recNo - 1, 0, static_cast<std::ptrdiff_t>(d_->view.size()) - 1);
    d_->bof = d_->eof = false;
    d_->moveTo(index, false);
}

bool TClientDataSet::IsEmpty() const
{
    return d_->view.empty() && d_->state != dsInsert;
}

// --- Fields ------------------------------------------------------------------------------------

TField* TClientDataSet::FindField(const QString& name) const
{
    const auto it = d_->fieldByUpperName.constFind(name.toUpper());
    return it == d_->fieldByUpperName.cend() ? nullptr : d_->fields[static_cast<std::size_t>(*it)].get();
}

TField& TClientDataSet::FieldByName(const QString& name) const
{
    TField* f = FindField(name);
    if (!f)
        fail(objectName().isEmpty() ? QStringLiteral("Campo %1 não encontrado.").arg(name)
                                    : QStringLiteral("Campo %1 não encontrado em %2.").arg(name, objectName()));
    return *f;
}

const QList<TField*>& TClientDataSet::Fields() const
{
    return d_->fieldList;
}

const Value& TClientDataSet::fieldValue(int index) const
{
    static const Value null;
    const auto i = static_cast<std::size_t>(index);
    if (d_->peek)
        return i < d_->peek->size() ? (*d_->peek)[i] : null;
    if (d_->editing())
        return i < d_->buffer.size() ? d_->buffer[i] : null;
    const Record* r = d_->current();
    return r ? r->values[i] : null;
}

void TClientDataSet::writeField(const TField& field, Value value)
{
    if (!d_->editing())
        fail(QStringLiteral("Campo %1: o conjunto de registros %2 não está em edição nem em inclusão.")
                 .arg(field.FieldName(), objectName()));
    // Written all the same (the record counts as modified); a value it already held changes
    // nothing shown, and the views are not told (a store writes every box back).
    Value& held = d_->buffer[static_cast<std::size_t>(field.Index())];
    d_->modified = true;
    if (held == value)
        return;
    held = std::move(value);
    emit rowChanged(CurrentDisplayRow());
}

namespace {

// Whether `bytes`, read as UTF-8, is `text`. A valid UTF-8 text has as many bytes as UTF-16 units
// only when it is all ASCII, and never fewer; so texts of equal lengths are compared unit by unit
// (a byte beyond ASCII there cannot be valid), and only longer ones go through the decoding.
bool sameTextInValidUtf8(const QString& text, const std::string& bytes)
{
    const auto units = static_cast<std::size_t>(text.size());
    if (bytes.size() < units)
        return false;
    if (bytes.size() == units) {
        const QChar* unit = text.constData();
        for (std::size_t i = 0; i < units; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte >= 0x80 || unit[i].unicode() != byte)
                return false;
        }
        return true;
    }
    return QAnyStringView::equal(text, QUtf8StringView(bytes)) && klv::data::utf8Valid(bytes);
}

}  // namespace

// Only a text of valid UTF-8 within the width in bytes: converted back, the text gives exactly
// those bytes and nothing is cut. Anything else, and a set not being edited (whose refusal is
// writeField's), goes the whole way.
bool TClientDataSet::holdsTextAsWritten(const TField& field, const QString& text)
{
    if (!d_->editing())
        return false;
    const Value& held = d_->buffer[static_cast<std::size_t>(field.Index())];
    if (!held.isText())
        return false;
    const std::string& bytes = held.text();
    const int width = field.Size();
    if (width > 0 && bytes.size() > static_cast<std::size_t>(width))
        return false;
    if (!sameTextInValidUtf8(text, bytes))
        return false;
    d_->modified = true;
    return true;
}

void TClientDataSet::requestFocus(TField* field)
{
    emit focusControlRequested(field);
}

// --- Locate and filter -------------------------------------------------------------------------

bool TClientDataSet::Locate(const QString& keyFields, const QVariantList& values, TLocateOptions options)
{
    requireActive(*this);
    Private& d = *d_;
    d.resolveKey(keyFields);
    if (d.lastKeyColumns.empty() || static_cast<qsizetype>(d.lastKeyColumns.size()) != values.size())
        fail(QStringLiteral("Locate em %1: %2 campos (\"%3\") para %4 valores.")
                 .arg(objectName())
                 .arg(d.lastKeyColumns.size())
                 .arg(keyFields)
                 .arg(values.size()));
    if (!d.settle())
        return false;
    d.resolveKey(keyFields);  // BeforePost may have located by other columns meanwhile
    const std::ptrdiff_t found = options.partialKey ? d.findByPrefix(values, options.caseInsensitive)
                                                    : d.findByIndex(values, options.caseInsensitive);
    if (found < 0)
        return false;
    d.bof = d.eof = false;
    d.moveTo(found, true);
    return true;
}

QString TClientDataSet::Filter() const
{
    return d_->filterText;
}

bool TClientDataSet::Filtered() const
{
    return d_->filtered;
}

void TClientDataSet::setFilter(const QString& expression)
{
    if (expression == d_->filterText)
        return;
    detail::FilterExpression parsed;
    if (!d_->defs.empty())
        parsed = detail::FilterExpression::parse(expression, d_->defs);
    const bool showChanges = d_->filtered && Active();
    if (showChanges) {
        Post();
        if (d_->editing())
            return;  // asked from inside BeforePost: the record cannot leave its rows now
    }
    d_->filterText = expression;
    d_->filter = std::move(parsed);
    if (showChanges)
        d_->refilter();
}

void TClientDataSet::setFiltered(bool filtered)
{
    if (filtered == d_->filtered)
        return;
    if (Active()) {
        Post();  // leaving or entering the filtered view completes the pending record
        if (d_->editing())
            return;  // asked from inside BeforePost: the record cannot leave its rows now
    }
    d_->filtered = filtered;
    if (Active())
        d_->refilter();
}

// --- Bound views -------------------------------------------------------------------------------

int TClientDataSet::DisplayRowCount() const
{
    return static_cast<int>(d_->view.size()) + (d_->state == dsInsert ? 1 : 0);
}

int TClientDataSet::CurrentDisplayRow() const
{
    if (d_->state == dsInsert)
        return static_cast<int>(d_->insertPos);
    return static_cast<int>(d_->cur);
}

bool TClientDataSet::isPendingRow(int row) const
{
    return d_->state == dsInsert && row == static_cast<int>(d_->insertPos);
}

QString TClientDataSet::textAt(int row, const TField& field, bool displayText) const
{
    const Private& d = *d_;
    if (row < 0 || row >= DisplayRowCount())
        return {};
    const Row* values = nullptr;
    if (d.editing() && row == CurrentDisplayRow()) {
        values = &d.buffer;
    } else {
        std::size_t i = static_cast<std::size_t>(row);
        if (d.state == dsInsert && i > d.insertPos)
            --i;
        values = &d.view[i]->values;
    }
    const QScopedValueRollback<const Row*> peeking(d.peek, values);
    return field.getText(displayText);
}

void TClientDataSet::moveToDisplayRow(int row)
{
    requireActive(*this);
    Private& d = *d_;
    if (row < 0 || row >= DisplayRowCount() || isPendingRow(row) || (d.state != dsInsert && row == d.cur))
        return;  // nowhere else to go
    std::size_t i = static_cast<std::size_t>(row);
    if (d.state == dsInsert && i > d.insertPos)
        --i;
    const Record* target = d.view[i];
    if (!d.settle() || d.view.empty())
        return;
    // Storing or dropping the pending record shifts the rows: find the target again (by
    // address only, as a handler may have deleted it meanwhile).
    std::ptrdiff_t index = std::find(d.view.begin(), d.view.end(), target) - d.view.begin();
    if (index >= static_cast<std::ptrdiff_t>(d.view.size()))
        index = std::min<std::ptrdiff_t>(row, static_cast<std::ptrdiff_t>(d.view.size()) - 1);
    d.bof = d.eof = false;
    d.moveTo(index, false);
}

std::uint64_t TClientDataSet::storedRevision() const
{
    return d_->revision;
}

std::vector<int> TClientDataSet::storedRowsHolding(const TField& field, const QString& text) const
{
    Private& d = *d_;
    std::vector<int> rows;
    if (d.state == dsInactive)
        return rows;
    const std::vector<std::size_t> columns{static_cast<std::size_t>(field.Index())};
    const std::string wanted = text.toStdString();
    bool renumbered = false;
    d.indexes.get(columns, false, d.store).find(QVariantList{text}, d.defs, [&](const detail::Record* r) {
        const Value& v = r->values[columns.front()];
        if (!r->visible || !v.isText() || v.text() != wanted)
            return;
        if (!renumbered) {
            d.renumberView();
            renumbered = true;
        }
        rows.push_back(static_cast<int>(r->viewPos));
    });
    return rows;
}

const Value& TClientDataSet::storedValueAt(int index, const TField& field) const
{
    static const Value null;
    if (index < 0 || index >= static_cast<int>(d_->view.size()))
        return null;
    const Row& values = d_->view[static_cast<std::size_t>(index)]->values;
    const auto column = static_cast<std::size_t>(field.Index());
    return column < values.size() ? values[column] : null;
}

}  // namespace klv::framework
