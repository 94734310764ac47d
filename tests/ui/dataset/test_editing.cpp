// States, navigation and the record-set events.

#include "Fixtures.h"

#include "services/Abort.h"

#include <gtest/gtest.h>

using namespace klv::framework;
using namespace klvtest;

TEST(Editing, EditOnAnEmptySetBeginsAnAppendAndEditKeepsAPendingState)
{
    TClientDataSet cds;
    cds.setFieldDefs(smallLayout());
    cds.CreateDataSet();
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_EQ(cds.RecNo(), 0);
    cds.Edit();
    EXPECT_EQ(cds.State(), dsInsert);
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_FALSE(cds.IsEmpty());
    cds.FieldByName("KEY").setAsString("1");
    cds.Edit();  // stays an insert, keeps what was written
    EXPECT_EQ(cds.State(), dsInsert);
    EXPECT_EQ(cds.FieldByName("KEY").AsString(), "1");
    cds.Post();
    EXPECT_EQ(cds.RecordCount(), 1);

    cds.Edit();
    EXPECT_EQ(cds.State(), dsEdit);
    cds.Edit();
    EXPECT_EQ(cds.State(), dsEdit);
}

TEST(Editing, InsertGoesBeforeTheCurrentRowAndAppendAtTheEnd)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    cds.setRecNo(2);
    cds.Insert();
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_EQ(cds.DisplayRowCount(), 4);
    EXPECT_EQ(cds.RecordCount(), 3);  // the new row counts once stored
    cds.FieldByName("KEY").setAsString("ins");
    cds.Post();
    EXPECT_EQ(cds.RecNo(), 2);
    cds.setRecNo(1);
    cds.Append();
    EXPECT_EQ(cds.RecNo(), 5);
    cds.FieldByName("KEY").setAsString("app");
    cds.Post();
    EXPECT_EQ(keys(cds), (std::vector<std::string>{"0001", "ins", "0002", "0003", "app"}));
}

TEST(Editing, CancelRestoresTheRecordAndTheRowThatWasCurrent)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    int cancels = 0;
    cds.AfterCancel = [&](TClientDataSet&) { ++cancels; };
    cds.setRecNo(2);
    cds.Edit();
    cds.FieldByName("NAME").setAsString("x");
    EXPECT_TRUE(cds.Modified());
    cds.Cancel();
    EXPECT_EQ(cds.FieldByName("NAME").AsString(), "Bruno");
    cds.Append();
    cds.Cancel();
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_EQ(cds.FieldByName("KEY").AsString(), "0002");
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(cds.RecordCount(), 3);
}

TEST(Editing, WritingOutsideEditOrInsertIsRefusedInPortuguese)
{
    TClientDataSet cds;
    cds.setObjectName("cdsTeste");
    openWith(cds, threeRows());
    try {
        cds.FieldByName("NAME").setAsString("x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Campo NAME: o conjunto de registros cdsTeste não está em edição nem em inclusão.");
    }
    EXPECT_EQ(cds.FieldByName("NAME").AsString(), "Ana");
}

TEST(Editing, BeforePostAbortLeavesStateAndValues)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    int afterPost = 0;
    bool refuse = true;
    cds.BeforePost = [&](TClientDataSet& s) {
        s.FieldByName("NUM").setAsString("99");  // written before the check refuses
        if (refuse)
            throw EAbort();
    };
    cds.AfterPost = [&](TClientDataSet&) { ++afterPost; };

    cds.setRecNo(2);
    cds.Edit();
    cds.FieldByName("NAME").setAsString("Bruna");
    EXPECT_THROW(cds.Post(), EAbort);
    EXPECT_EQ(cds.State(), dsEdit);
    EXPECT_EQ(cds.FieldByName("NAME").AsString(), "Bruna");
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(afterPost, 0);

    EXPECT_THROW(cds.Append(), EAbort);  // a move posts the modified record: refused again
    EXPECT_EQ(cds.State(), dsEdit);

    cds.Cancel();
    cds.Append();
    cds.FieldByName("KEY").setAsString("4");
    EXPECT_THROW(cds.Post(), EAbort);
    EXPECT_EQ(cds.State(), dsInsert);
    EXPECT_EQ(cds.RecNo(), 4);
    EXPECT_EQ(cds.RecordCount(), 3);

    refuse = false;
    cds.Post();
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.RecordCount(), 4);
    EXPECT_EQ(cds.FieldByName("NUM").AsString(), "99");
    EXPECT_EQ(afterPost, 1);
}

TEST(Editing, AMovePostsAModifiedRecordAndDropsAnUntouchedNewOne)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    int posts = 0;
    cds.BeforePost = [&](TClientDataSet&) { ++posts; };
    cds.Append();
    cds.First();
    EXPECT_EQ(cds.RecordCount(), 3);
    EXPECT_EQ(posts, 0);

    cds.Edit();
    cds.FieldByName("NAME").setAsString("Ana Maria");
    cds.Next();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(cds.RecNo(), 2);
}

TEST(Editing, AfterScrollRunsWheneverTheCurrentRecordChanges)
{
    TClientDataSet cds;
    cds.setFieldDefs(smallLayout());
    std::vector<int> scrolls;
    cds.AfterScroll = [&](TClientDataSet& s) { scrolls.push_back(s.RecNo()); };
    cds.loadPacket(threeRows());
    cds.Next();
    cds.Next();
    cds.Next();  // at the end already: no move
    EXPECT_TRUE(cds.Eof());
    cds.Insert();
    cds.Cancel();
    cds.setRecNo(1);
    cds.Delete();
    EXPECT_EQ(scrolls, (std::vector<int>{1, 2, 3, 3, 3, 1, 1}));
}

TEST(Editing, WalkingAndDeletingFollowEofAndBof)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    EXPECT_TRUE(cds.Bof());
    EXPECT_EQ(keys(cds), (std::vector<std::string>{"0001", "0002", "0003"}));
    cds.Last();
    EXPECT_TRUE(cds.Eof());
    cds.Prior();
    EXPECT_EQ(cds.RecNo(), 2);
    cds.First();
    cds.Prior();
    EXPECT_TRUE(cds.Bof());
    while (!cds.Eof())
        cds.Delete();
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_EQ(cds.ChangeCount(), 3);
    EXPECT_THROW(cds.Delete(), EDatabaseError);
}

TEST(Editing, WalkEditingEveryRowVisitsEachOnce)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    int visited = 0;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        cds.Edit();
        cds.FieldByName("NUM").setAsString("0");
        cds.Post();
        ++visited;
    }
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(cds.ChangeCount(), 3);
}

TEST(Editing, APostOrMoveAskedFromInsideBeforePostDoesNotRunItAgain)
{
    // A check that sends the focus to a grid whose enter handler posts, or that moves.
    TClientDataSet cds;
    openWith(cds, threeRows());
    int checks = 0;
    cds.BeforePost = [&](TClientDataSet& s) {
        ++checks;
        s.Post();
        s.Next();
        s.setFiltered(true);
        EXPECT_EQ(s.State(), dsEdit);
        EXPECT_EQ(s.RecNo(), 1);
    };
    cds.Edit();
    cds.FieldByName("NAME").setAsString("Ana Maria");
    cds.Post();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(cds.Filtered());
    EXPECT_EQ(cds.FieldByName("NAME").AsString(), "Ana Maria");
    EXPECT_EQ(cds.ChangeCount(), 1);
}

// Writing a field the text it holds already (a form storing every box back) stores what writing
// any text stores: the record counts as modified, nothing is shown as changed, and a text held
// beyond the width or in broken UTF-8 is cut or mended exactly as a new text would be.
TEST(Editing, WritingTheTextAFieldHoldsStoresWhatWritingAnyTextStores)
{
    TClientDataSet cds;
    cds.setObjectName("cdsTeste");
    openWith(cds, smallPacket({row("0001", "Célia", "10"), row("000123", "Ana", "20"), row("0003", "\xC3(", "30")}));
    int shownChanges = 0;
    QObject::connect(&cds, &TClientDataSet::rowChanged, [&] { ++shownChanges; });

    // Held as written: modified, no change shown, no change logged once posted.
    cds.setRecNo(1);
    cds.Edit();
    EXPECT_FALSE(cds.Modified());
    cds.FieldByName("NAME").setAsString(QStringLiteral("Célia"));
    EXPECT_TRUE(cds.Modified());
    EXPECT_EQ(shownChanges, 0);
    EXPECT_EQ(cds.FieldByName("NAME").RawValue(), klv::data::Value("Célia"));
    cds.Post();
    EXPECT_EQ(cds.ChangeCount(), 0);

    // In ASCII alike; a text one letter apart is written and shown.
    cds.Edit();
    shownChanges = 0;
    cds.FieldByName("NUM").setAsString(QStringLiteral("10"));
    EXPECT_EQ(shownChanges, 0);
    EXPECT_TRUE(cds.Modified());
    cds.FieldByName("NUM").setAsString(QStringLiteral("11"));
    EXPECT_EQ(cds.FieldByName("NUM").RawValue(), klv::data::Value("11"));
    EXPECT_EQ(shownChanges, 1);
    cds.FieldByName("NAME").setAsString(QStringLiteral("Celia"));
    EXPECT_EQ(cds.FieldByName("NAME").RawValue(), klv::data::Value("Celia"));
    EXPECT_EQ(shownChanges, 2);
    cds.Cancel();

    // A key held beyond its width of 4 is cut, as any text that long.
    cds.setRecNo(2);
    cds.Edit();
    shownChanges = 0;
    cds.FieldByName("KEY").setAsString(QStringLiteral("000123"));
    EXPECT_EQ(cds.FieldByName("KEY").RawValue(), klv::data::Value("0001"));
    EXPECT_EQ(shownChanges, 1);
    cds.Cancel();

    // Broken UTF-8 reads as a replacement character; written back, it is stored in valid UTF-8.
    cds.setRecNo(3);
    const QString mended = cds.FieldByName("NAME").AsString();
    cds.Edit();
    shownChanges = 0;
    cds.FieldByName("NAME").setAsString(mended);
    EXPECT_EQ(cds.FieldByName("NAME").RawValue(), klv::data::Value(mended.toStdString()));
    EXPECT_NE(cds.FieldByName("NAME").RawValue(), klv::data::Value("\xC3("));
    EXPECT_EQ(shownChanges, 1);
    cds.Cancel();

    // Outside edit or insert the held text is refused as any other.
    EXPECT_THROW(cds.FieldByName("NAME").setAsString(QStringLiteral("Célia")), EDatabaseError);
    cds.setRecNo(1);
    try {
        cds.FieldByName("NAME").setAsString(QStringLiteral("Célia"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Campo NAME: o conjunto de registros cdsTeste não está em edição nem em inclusão.");
    }
}

// Writing a text to a field stores, marks and shows exactly what storing the text's UTF-8 does
// (setRawValue, the long way), whatever the field holds and whatever the text: texts at and
// beyond the width in bytes, letters of several bytes at the width, broken UTF-8 held (the
// replacement character among it), broken UTF-16 written, a NUL, a letter composed otherwise;
// in a set being edited, inserted into, or browsed after an edit (refused alike).
TEST(Editing, WritingATextStoresWhatStoringItsUtf8Stores)
{
    using namespace std::string_literals;
    const std::vector<std::string> held = {
        "",
        "0001",
        "00012",
        "Célia",
        "Céli",
        "çã",
        "ãã",
        "😀",
        "a😀",
        "\xC3(",
        "\xC3(é",
        "é\xFF",
        "\xC3",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\xF4\x90\x80\x80",
        "\xEF\xBF\xBD",
        "a\xEF\xBF\xBD",
        "?",
        "a\0b"s,
        std::string(30, 'x'),
        std::string(31, 'x'),
        std::string(29, 'x') + "é",
    };
    std::vector<QString> written;
    for (const std::string& h : held)
        written.push_back(QString::fromUtf8(h.data(), static_cast<qsizetype>(h.size())));
    for (const std::u16string& units : {u"\xD800"s, u"a\xD800"s, u"\xDC00"s,
                                        u"\xDE00"s
                                        u"a",
                                        u"\xD83D"s, u"\xFFFD"s, u"a\xFFFD"s, u"\0"s})
        written.push_back(QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())));
    written.push_back(QStringLiteral("Célio"));
    written.push_back(QString::fromUtf8("Ce\xCC\x81lia"));  // the é of "Célia" decomposed
    enum State { Editing, Inserting, Browsing };
    const std::pair<const char*, std::size_t> columns[] = {{"KEY", 0}, {"NAME", 1}};
    for (const auto& [column, at] : columns)
        for (const std::string& h : held)
            for (const QString& text : written)
                for (const State state : {Editing, Inserting, Browsing}) {
                    SCOPED_TRACE(std::string(column) + " holding \"" + h + "\" written \"" + text.toStdString() +
                                 "\" state " + std::to_string(state));
                    TClientDataSet shortWay, longWay;
                    int shownShort = 0, shownLong = 0;
                    for (TClientDataSet* cds : {&shortWay, &longWay}) {
                        cds->setObjectName("cdsTeste");
                        Row r = row("0001", "Ana", "10");
                        r[at] = Value(h);
                        openWith(*cds, smallPacket({r}));
                        cds->Edit();  // and left, for Browsing: what it held is no record's now
                        if (state != Editing)
                            cds->Cancel();
                        if (state == Inserting) {
                            cds->Insert();
                            cds->FieldByName(column).setRawValue(Value(h));
                        }
                        QObject::connect(cds, &TClientDataSet::rowChanged,
                                         [&, cds] { ++(cds == &shortWay ? shownShort : shownLong); });
                    }
                    std::string refusedShort, refusedLong;
                    try {
                        shortWay.FieldByName(column).setAsString(text);
                    } catch (const EDatabaseError& e) {
                        refusedShort = e.what();
                    }
                    try {
                        longWay.FieldByName(column).setRawValue(text.isEmpty() ? Value() : Value(text.toStdString()));
                    } catch (const EDatabaseError& e) {
                        refusedLong = e.what();
                    }
                    EXPECT_EQ(refusedShort, refusedLong);
                    EXPECT_EQ(state == Browsing, !refusedShort.empty());
                    EXPECT_EQ(shortWay.FieldByName(column).RawValue(), longWay.FieldByName(column).RawValue());
                    EXPECT_EQ(shortWay.Modified(), longWay.Modified());
                    EXPECT_EQ(shownShort, shownLong);
                    if (state != Browsing) {
                        shortWay.Post();
                        longWay.Post();
                        EXPECT_EQ(shortWay.ChangeCount(), longWay.ChangeCount());
                        EXPECT_EQ(shortWay.Delta(), longWay.Delta());
                    }
                }
}
