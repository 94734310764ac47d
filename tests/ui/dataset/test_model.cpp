// The table model follows the record set and edits it.

#include "Fixtures.h"

#include "dataset/DataSetTableModel.h"
#include "dataset/TDataSource.h"
#include "services/Abort.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

using namespace klv::framework;
using namespace klvtest;

namespace {

struct Bound {
    TClientDataSet cds;
    TDataSource source{&cds};
    DataSetTableModel model{&source, {"NAME", "NUM"}};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};

    Bound()
    {
        cds.setFieldDefs(smallLayout());
        cds.FieldByName("NAME").setDisplayLabel(QStringLiteral("Nome"));
        cds.loadPacket(threeRows());
    }
    QString cell(int row, int col) const { return model.data(model.index(row, col)).toString(); }
};

}  // namespace

TEST(TableModel, ShowsTheSetWithDisplayLabelsAndTextHandlers)
{
    Bound b;
    b.cds.FieldByName("NUM").OnGetText = [](TField& f, QString& text, bool) { text = "#" + f.AsString(); };
    EXPECT_EQ(b.model.rowCount(), 3);
    EXPECT_EQ(b.model.columnCount(), 2);
    EXPECT_EQ(b.model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nome"));
    EXPECT_EQ(b.model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("NUM"));
    EXPECT_EQ(b.cell(2, 0), "O'Brien");
    EXPECT_EQ(b.cell(1, 1), "#20");
    EXPECT_EQ(b.cds.RecNo(), 1);  // reading other rows does not move the set
}

TEST(TableModel, FollowsInsertsEditsDeletesAndReloads)
{
    Bound b;
    QSignalSpy inserted(&b.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&b.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&b.model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&b.model, &QAbstractItemModel::modelReset);

    b.cds.setRecNo(2);
    b.cds.Insert();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(b.model.rowCount(), 4);
    b.cds.FieldByName("NAME").setAsString("Nova");
    EXPECT_EQ(b.cell(1, 0), "Nova");  // the row being inserted shows where it goes
    EXPECT_EQ(b.cell(2, 0), "Bruno");
    EXPECT_GE(changed.count(), 1);
    b.cds.Post();
    EXPECT_EQ(b.model.rowCount(), 4);
    b.cds.Delete();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(b.cell(1, 0), "Bruno");
    b.cds.Append();
    b.cds.Cancel();
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(b.model.rowCount(), 3);
    b.cds.loadPacket(smallPacket({row("1", "x")}));
    EXPECT_EQ(resets.count(), 0);  // a reload changes rows, not columns
    EXPECT_EQ(removed.count(), 3);
    EXPECT_EQ(b.model.rowCount(), 1);
}

// A load, a close and a reopen reach the views as rows leaving, arriving and shown again; the
// columns stay and the model checks itself throughout.
TEST(TableModel, ReloadsChangeRowsWithoutAReset)
{
    const std::vector<Row> loads[] = {
        {row("1", "Um")},
        {row("1", "A"), row("2", "B"), row("3", "C"), row("4", "D"), row("5", "E")},
        {row("1", "X"), row("2", "Y"), row("3", "Z"), row("4", "W"), row("5", "V")},
        {},
        {row("9", "Nove"), row("8", "Oito")},
    };
    Bound b;
    QAbstractItemModelTester strict(&b.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&b.model, &QAbstractItemModel::modelReset);
    for (const std::vector<Row>& rows : loads) {
        b.cds.loadPacket(DataPacket{smallLayout(), rows});
        ASSERT_EQ(b.model.rowCount(), static_cast<int>(rows.size()));
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(b.cell(static_cast<int>(r), 0).toStdString(), rows[r][1].text());
    }
    b.cds.Close();
    EXPECT_EQ(b.model.rowCount(), 0);
    b.cds.loadPacket(threeRows());
    EXPECT_EQ(b.model.rowCount(), 3);
    EXPECT_EQ(b.cell(2, 0), "O'Brien");
    EXPECT_EQ(resets.count(), 0);
}

TEST(TableModel, EditingACellOfTheCurrentRowGoesThroughSetText)
{
    Bound b;
    b.cds.FieldByName("NUM").OnSetText = [](TField& f, const QString& text) { f.setAsString(text.trimmed()); };
    EXPECT_FALSE(b.model.setData(b.model.index(2, 1), QStringLiteral("31")));  // not the current row
    EXPECT_EQ(b.cds.State(), dsBrowse);
    EXPECT_TRUE(b.model.setData(b.model.index(0, 1), QStringLiteral("10")));  // the same text: no edit
    EXPECT_EQ(b.cds.State(), dsBrowse);
    b.cds.setRecNo(3);
    EXPECT_TRUE(b.model.setData(b.model.index(2, 1), QStringLiteral("  31 ")));
    EXPECT_EQ(b.cds.RecNo(), 3);
    EXPECT_EQ(b.cds.State(), dsEdit);
    EXPECT_EQ(b.cds.FieldByName("NUM").AsString(), "31");
    b.cds.Post();
    ASSERT_EQ(b.cds.Delta().changes.size(), 1u);
    EXPECT_EQ(b.cds.Delta().changes[0].newRow, row("0003", "O'Brien", "31"));
}

TEST(TableModel, ARefusedWriteIsReportedAndLeavesTheField)
{
    Bound b;
    b.cds.FieldByName("NUM").OnSetText = [](TField&, const QString& text) {
        if (text == "x")
            throw klv::framework::EDatabaseError("Número inválido.");
    };
    EXPECT_FALSE(b.model.setData(b.model.index(0, 1), QStringLiteral("x")));
    EXPECT_EQ(b.cds.FieldByName("NUM").AsString(), "10");
    EXPECT_FALSE(b.cds.Modified());
}

TEST(TableModel, StoredValuesReadWithoutMovingAndWithoutThePendingEdit)
{
    Bound b;
    const TField& name = b.cds.FieldByName("NAME");
    b.cds.setRecNo(2);
    b.cds.Edit();
    b.cds.FieldByName("NAME").setAsString("Beatriz");
    EXPECT_EQ(b.cds.storedValueAt(1, name), Value("Bruno"));  // the stored value, not the edit
    b.cds.Cancel();
    b.cds.Insert();  // before row 2: the stored rows keep their indexes
    EXPECT_EQ(b.cds.storedValueAt(0, name), Value("Ana"));
    EXPECT_EQ(b.cds.storedValueAt(1, name), Value("Bruno"));
    EXPECT_EQ(b.cds.storedValueAt(2, name), Value("O'Brien"));
    EXPECT_TRUE(b.cds.storedValueAt(3, name).isNull());
    EXPECT_TRUE(b.cds.storedValueAt(-1, name).isNull());
    EXPECT_EQ(b.cds.RecNo(), 2);
}

// The rows holding a value, as their stored positions, kept right through every kind of change.
TEST(TableModel, StoredRowsHoldingAValueFollowStoresInsertsDeletesAndTheFilter)
{
    Bound b;
    const TField& num = b.cds.FieldByName("NUM");
    auto rows = [&](const char* text) {
        std::vector<int> found = b.cds.storedRowsHolding(num, QString::fromLatin1(text));
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(rows("20"), std::vector<int>{1});
    EXPECT_TRUE(rows("2").empty());  // whole values only
    b.cds.setRecNo(3);
    b.cds.Edit();
    b.cds.FieldByName("NUM").setAsString("20");
    EXPECT_EQ(rows("20"), std::vector<int>{1});  // the pending edit is not stored yet
    b.cds.Post();
    EXPECT_EQ(rows("20"), (std::vector<int>{1, 2}));
    EXPECT_TRUE(rows("30").empty());
    b.cds.First();
    b.cds.Insert();
    b.cds.FieldByName("NUM").setAsString("20");
    b.cds.Post();  // before every other row: their positions move on by one
    EXPECT_EQ(rows("20"), (std::vector<int>{0, 2, 3}));
    b.cds.setRecNo(3);
    b.cds.Delete();
    EXPECT_EQ(rows("20"), (std::vector<int>{0, 2}));
    b.cds.setFilter(QStringLiteral("NUM <> '10'"));
    b.cds.setFiltered(true);  // Ana's row is hidden: the positions are those shown
    EXPECT_EQ(rows("20"), (std::vector<int>{0, 1}));
    EXPECT_EQ(b.cds.storedValueAt(1, num), Value("20"));
    b.cds.loadPacket(threeRows());
    b.cds.setFiltered(false);
    EXPECT_EQ(rows("10"), std::vector<int>{0});
}

// The stored revision moves on with every change of the stored rows, and only then.
TEST(TableModel, StoredRevisionMovesOnWithTheStoredRowsOnly)
{
    Bound b;
    std::uint64_t seen = b.cds.storedRevision();
    auto movedOn = [&] {
        const bool moved = b.cds.storedRevision() != seen;
        seen = b.cds.storedRevision();
        return moved;
    };
    b.cds.Next();
    b.cds.Edit();
    b.cds.FieldByName("NUM").setAsString("21");
    EXPECT_FALSE(movedOn());  // moves and pending edits store nothing
    b.cds.Post();
    EXPECT_TRUE(movedOn());
    b.cds.Edit();
    b.cds.FieldByName("NUM").setAsString("21");
    b.cds.Post();
    EXPECT_FALSE(movedOn());  // the same values stored again
    b.cds.Insert();
    b.cds.Post();
    EXPECT_TRUE(movedOn());
    b.cds.Delete();
    EXPECT_TRUE(movedOn());
    b.cds.setFilter(QStringLiteral("NUM <> '10'"));
    b.cds.setFiltered(true);
    EXPECT_TRUE(movedOn());
    b.cds.loadPacket(threeRows());
    EXPECT_TRUE(movedOn());
}
