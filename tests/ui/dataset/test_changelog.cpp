// The change log: the net effect per record since the last load or merge.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace klv::framework;
using namespace klvtest;
using klv::data::Change;
using klv::data::ChangeOp;

namespace {

void setName(TClientDataSet& cds, int recNo, const char* name)
{
    cds.setRecNo(recNo);
    cds.Edit();
    cds.FieldByName("NAME").setAsString(QString::fromUtf8(name));
    cds.Post();
}

void appendRow(TClientDataSet& cds, const char* key, const char* name)
{
    cds.Append();
    cds.FieldByName("KEY").setAsString(key);
    cds.FieldByName("NAME").setAsString(QString::fromUtf8(name));
    cds.Post();
}

void deleteRow(TClientDataSet& cds, int recNo)
{
    cds.setRecNo(recNo);
    cds.Delete();
}

struct DeltaCase {
    const char* name;
    std::function<void(TClientDataSet&)> operations;
    std::vector<Change> expected;
};

class ChangeLog : public ::testing::TestWithParam<DeltaCase> {};

}  // namespace

TEST_P(ChangeLog, DeltaHoldsTheNetEffectPerRecord)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    GetParam().operations(cds);
    const klv::data::ChangePacket delta = cds.Delta();
    EXPECT_EQ(delta.fields, smallLayout());
    EXPECT_EQ(delta.changes, GetParam().expected);
    EXPECT_EQ(cds.ChangeCount(), static_cast<int>(GetParam().expected.size()));
    // Written straight from the records, the text is the packet's own, in the same order.
    EXPECT_EQ(cds.DeltaText(), klv::data::changePacketText(delta));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeLog,
    ::testing::Values(DeltaCase{"Nothing", [](TClientDataSet&) {}, {}},
                      DeltaCase{"Insert",
                                [](TClientDataSet& c) { appendRow(c, "0004", "Célia"); },
                                {{ChangeOp::Insert, {}, row("0004", "Célia")}}},
                      DeltaCase{"Edit",
                                [](TClientDataSet& c) { setName(c, 2, "Bruna"); },
                                {{ChangeOp::Update, row("0002", "Bruno", "20"), row("0002", "Bruna", "20")}}},
                      DeltaCase{"Delete",
                                [](TClientDataSet& c) { deleteRow(c, 1); },
                                {{ChangeOp::Delete, row("0001", "Ana", "10"), {}}}},
                      DeltaCase{"InsertThenEdit",
                                [](TClientDataSet& c) {
                                    appendRow(c, "0004", "Célia");
                                    setName(c, 4, "Cecília");
                                },
                                {{ChangeOp::Insert, {}, row("0004", "Cecília")}}},
                      DeltaCase{"InsertThenDelete",
                                [](TClientDataSet& c) {
                                    appendRow(c, "0004", "Célia");
                                    deleteRow(c, 4);
                                },
                                {}},
                      DeltaCase{"SeveralEdits",
                                [](TClientDataSet& c) {
                                    setName(c, 2, "Bruna");
                                    setName(c, 2, "Brunilde");
                                },
                                {{ChangeOp::Update, row("0002", "Bruno", "20"), row("0002", "Brunilde", "20")}}},
                      DeltaCase{"EditsBackToTheLoadedValues",
                                [](TClientDataSet& c) {
                                    setName(c, 2, "Bruna");
                                    setName(c, 2, "Bruno");
                                },
                                {}},
                      DeltaCase{"EditThenDelete",
                                [](TClientDataSet& c) {
                                    setName(c, 3, "Obrien");
                                    deleteRow(c, 3);
                                },
                                {{ChangeOp::Delete, row("0003", "O'Brien", "30"), {}}}},
                      DeltaCase{"CancelledEditAndInsert",
                                [](TClientDataSet& c) {
                                    c.Edit();
                                    c.FieldByName("NAME").setAsString("x");
                                    c.Cancel();
                                    c.Insert();
                                    c.FieldByName("KEY").setAsString("9");
                                    c.Cancel();
                                },
                                {}},
                      DeltaCase{"InOrderOfFirstChange",
                                [](TClientDataSet& c) {
                                    setName(c, 3, "Obrien");
                                    deleteRow(c, 1);
                                    appendRow(c, "0004", "Célia");
                                    setName(c, 2, "O'Brian");  // the first edited record, now at 2, changes again
                                },
                                {{ChangeOp::Update, row("0003", "O'Brien", "30"), row("0003", "O'Brian", "30")},
                                 {ChangeOp::Delete, row("0001", "Ana", "10"), {}},
                                 {ChangeOp::Insert, {}, row("0004", "Célia")}}},
                      DeltaCase{"AfterMerge",
                                [](TClientDataSet& c) {
                                    setName(c, 1, "Anita");
                                    appendRow(c, "0004", "Célia");
                                    deleteRow(c, 2);
                                    c.MergeChangeLog();
                                    setName(c, 1, "Ana Maria");
                                    deleteRow(c, 3);  // the merged insert is an ordinary record now
                                },
                                {{ChangeOp::Update, row("0001", "Anita", "10"), row("0001", "Ana Maria", "10")},
                                 {ChangeOp::Delete, row("0004", "Célia"), {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeLogData, DataCarriesRowsAndPendingChangesToAnotherSet)
{
    TClientDataSet source;
    openWith(source, threeRows());
    setName(source, 2, "Bruna");
    appendRow(source, "0004", "Célia");
    deleteRow(source, 1);
    source.setRecNo(3);
    const klv::data::ChangePacket before = source.Delta();

    TClientDataSet copy;
    copy.setFieldDefs(smallLayout());
    copy.CreateDataSet();
    copy.setData(source.Data());
    EXPECT_EQ(copy.toPacket(), source.toPacket());
    EXPECT_EQ(copy.Delta(), before);
    EXPECT_EQ(copy.ChangeCount(), 3);
    EXPECT_EQ(copy.RecNo(), 1);

    // And back, as the confirmation reloads a set from its own snapshot.
    source.setData(copy.Data());
    EXPECT_EQ(source.Delta(), before);
    EXPECT_EQ(source.RecNo(), 1);

    // The copy is independent: changing it leaves the source alone.
    setName(copy, 1, "Outro");
    EXPECT_EQ(source.Delta(), before);
}

// Data handed over for good is taken when nothing else holds it, copied while something does;
// either way the set receiving it holds what a copy gives, in its own columns.
TEST(ChangeLogData, DataHandedOverHoldsWhatACopyHolds)
{
    TClientDataSet source;
    openWith(source, threeRows());
    setName(source, 2, "Bruna");
    appendRow(source, "0004", "Célia");
    deleteRow(source, 1);
    const klv::data::ChangePacket before = source.Delta();

    auto opened = [](const klv::data::Fields& layout) {
        auto set = std::make_unique<TClientDataSet>();
        set->setFieldDefs(layout);
        set->CreateDataSet();
        return set;
    };
    TDataSetData kept = source.Data();
    TDataSetData shared = kept;
    const auto copied = opened(smallLayout());
    copied->setData(kept);
    const auto whileShared = opened(smallLayout());
    whileShared->setData(std::move(shared));
    EXPECT_EQ(kept.recordCount(), 3);  // still held here: copied, not taken
    EXPECT_EQ(kept.changeCount(), 3);
    shared = TDataSetData();  // let go: `kept` is now the only holder
    const auto taken = opened(smallLayout());
    taken->setData(std::move(kept));
    EXPECT_TRUE(kept.isNull());
    for (TClientDataSet* set : {whileShared.get(), taken.get()}) {
        EXPECT_EQ(set->toPacket(), copied->toPacket());
        EXPECT_EQ(set->Delta(), before);
        EXPECT_EQ(set->RecNo(), 1);
    }

    // Into a set whose columns stand in another order, rows and change log are rearranged alike.
    klv::data::Fields reordered = smallLayout();
    std::swap(reordered[0], reordered[2]);
    const auto copiedReordered = opened(reordered);
    const TDataSetData again = source.Data();
    copiedReordered->setData(again);
    const auto takenReordered = opened(reordered);
    takenReordered->setData(source.Data());
    EXPECT_EQ(takenReordered->toPacket(), copiedReordered->toPacket());
    EXPECT_EQ(takenReordered->Delta(), copiedReordered->Delta());
    EXPECT_EQ(takenReordered->FieldByName("NAME").AsString(), source.FieldByName("NAME").AsString());

    // Null data handed over closes the set, as it does when copied.
    TDataSetData none;
    taken->setData(std::move(none));
    EXPECT_FALSE(taken->Active());

    // The source is left alone by all of it.
    EXPECT_EQ(source.Delta(), before);
}

TEST(ChangeLogData, LoadingAPacketClearsTheChangeLog)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    setName(cds, 1, "x");
    deleteRow(cds, 2);
    cds.loadPacket(threeRows());
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_TRUE(cds.Delta().changes.empty());
}

// A submission sends null for a set without pending changes, never an empty packet.
TEST(ChangeLogData, DeltaOrNullIsNullWithoutChangesAndThePacketWithThem)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    EXPECT_TRUE(cds.DeltaOrNull().is_null());

    setName(cds, 2, "Bruna");
    const boost::json::value changes = cds.DeltaOrNull();
    ASSERT_TRUE(changes.is_object());
    EXPECT_EQ(klv::data::changePacketFromJson(changes), cds.Delta());

    // Back to the loaded value: no net change, null again; and after a merge too.
    setName(cds, 2, "Bruno");
    EXPECT_TRUE(cds.DeltaOrNull().is_null());
    appendRow(cds, "0004", "Célia");
    cds.MergeChangeLog();
    EXPECT_TRUE(cds.DeltaOrNull().is_null());
}

// The change text names the layout the set has when it is asked: asked twice, and again after
// the set was given a layout with the same names but other sizes and flags.
TEST(ChangeLogData, TheChangeTextCarriesTheLayoutTheSetHasNow)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    setName(cds, 2, "Bruna");
    EXPECT_EQ(cds.DeltaText(), klv::data::changePacketText(cds.Delta()));
    EXPECT_EQ(cds.DeltaText(), klv::data::changePacketText(cds.Delta()));

    klv::data::Fields other = smallLayout();
    other[0].flags = klv::data::InKey;
    other[1].size = 40;
    cds.Close();
    openWith(cds, DataPacket{other, threeRows().rows});
    setName(cds, 2, "Bruna");
    EXPECT_EQ(cds.Delta().fields, other);
    EXPECT_EQ(cds.DeltaText(), klv::data::changePacketText(cds.Delta()));
    EXPECT_NE(cds.DeltaText().find("\"size\":40"), std::string::npos);
}
