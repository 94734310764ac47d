// Fields: text with truncation, date-times, variants, text handlers, lookups by name.

#include "Fixtures.h"

#include "dataset/TDataSource.h"
#include "services/Abort.h"

#include <gtest/gtest.h>

#include <memory>

using namespace klv::framework;
using namespace klvtest;

namespace {

// One row of the table below. A size of 0 means no width limit, and a null stored means the field
// must end up null rather than hold empty text.
struct TruncationCase {
    const char* name;
    const char* text;
    int size;
    const char* stored;  // nullptr: null
};

class Truncation : public ::testing::TestWithParam<TruncationCase> {};

}  // namespace

TEST_P(Truncation, CutsToTheWidthInCharacters)
{
    TClientDataSet cds;
    cds.setFieldDefs({{"F", FieldType::String, GetParam().size}});
    cds.CreateDataSet();
    cds.Append();
    TField& f = cds.FieldByName("F");
    // The value is read back from the pending record, with no Post, so the cut has to happen when
    // the text is set.
    f.setAsString(QString::fromUtf8(GetParam().text));
    if (GetParam().stored) {
        EXPECT_EQ(f.AsString(), QString::fromUtf8(GetParam().stored));
        EXPECT_FALSE(f.IsNull());
    } else {
        EXPECT_TRUE(f.IsNull());
        // In Qt a null QString equals an empty one, so this line proves just that a null reads as
        // empty text; IsNull is what tells the two apart.
        EXPECT_EQ(f.AsString(), QString());
    }
}

// The width counts whole characters, not bytes or UTF-16 units. "Município" at 6 keeps the í,
// which takes two bytes in UTF-8, and "a😀b" at 2 keeps the emoji, which takes two UTF-16 units; a
// cut by units would leave half a pair. The first member of each case becomes part of the test's
// name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, Truncation,
                         ::testing::Values(TruncationCase{"Accents", "Município", 4, "Muni"},
                                           TruncationCase{"AccentAtTheCut", "Município", 6, "Municí"},
                                           TruncationCase{"Shorter", "São", 4, "São"},
                                           TruncationCase{"SurrogatePairKeptWhole", "a😀b", 2, "a😀"},
                                           TruncationCase{"EmptyIsNull", "", 4, nullptr},
                                           TruncationCase{"NoWidthNoCut", "abcdef", 0, "abcdef"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A field set from another field's text stores what setAsString of that text stores: texts with
// accents, cut to the width, empty, null, invalid UTF-8, a date-time into a text, a text into a
// date-time.
TEST(Fields, SetFromAnotherFieldStoresWhatItsTextStores)
{
    // Width 0 keeps the source texts uncut. Each row fills T or D, and the other column stays
    // null.
    const klv::data::Fields from = {{"T", FieldType::String, 0}, {"D", FieldType::DateTime, 0}};
    const klv::data::Fields to = {
        {"WIDE", FieldType::String, 0}, {"NARROW", FieldType::String, 4}, {"D", FieldType::DateTime, 0}};
    using klv::data::Value;
    // Two texts are built with an explicit length. For "x\0y" the plain constructor would stop at
    // the zero byte. In the five-byte one, \xff cannot occur in UTF-8 and \xc3 lacks its
    // continuation byte, because '(' is not one.
    const std::vector<Value> values = {Value("Município"),
                                       Value("São"),
                                       Value("a😀b"),
                                       Value(std::string()),
                                       Value(),
                                       Value(std::string("ab\xff\xc3(", 5)),
                                       Value(std::string("x\0y", 3)),
                                       Value("09/07/1985 13:04:59"),
                                       Value(klv::data::DateTime{1985, 7, 9, 13, 4, 59})};
    TClientDataSet source;
    source.setFieldDefs(from);
    source.CreateDataSet();
    for (const Value& v : values) {
        source.Append();
        // The Value goes in as it is, since a QString on the way would already have replaced the
        // invalid bytes.
        if (v.isDateTime())
            source.FieldByName("D").setRawValue(v);
        else
            source.FieldByName("T").setRawValue(v);
        source.Post();
    }
    // Both sets have the same layout and are filled in step, one row for each source row, so equal
    // row indexes can be compared at the end.
    TClientDataSet viaText, viaField;
    for (TClientDataSet* set : {&viaText, &viaField}) {
        set->setFieldDefs(to);
        set->CreateDataSet();
    }
    for (source.First(); !source.Eof(); source.Next()) {
        // D is taken where it holds something and T otherwise, so the row with the null Value is
        // read through T.
        const TField& text = source.FieldByName(source.FieldByName("D").IsNull() ? "T" : "D");
        viaText.Append();
        viaField.Append();
        for (const char* name : {"WIDE", "NARROW"}) {
            viaText.FieldByName(name).setAsString(text.AsString());
            viaField.FieldByName(name).setAsStringOf(text);
        }
        // Into a date-time: a text that is none refuses the same way.
        const QString asText = text.AsString();
        // The setAsString path sets the expectation: whatever it does with this text, accept or
        // throw EDatabaseError, setAsStringOf must do too. A refused row is still posted and
        // compared.
        bool refused = false;
        try {
            viaText.FieldByName("D").setAsString(asText);
        } catch (const EDatabaseError&) {
            refused = true;
        }
        if (refused)
            EXPECT_THROW(viaField.FieldByName("D").setAsStringOf(text), EDatabaseError);
        else
            viaField.FieldByName("D").setAsStringOf(text);
        viaText.Post();
        viaField.Post();
    }
    // Fatal on a mismatch, because the loop below reads both sets by the same row index.
    ASSERT_EQ(viaField.RecordCount(), int(values.size()));
    // These row indexes start at 0, unlike RecNo. Stored values are compared instead of AsString,
    // where a null and an empty text look alike.
    for (int row = 0; row < viaText.RecordCount(); ++row)
        for (const char* name : {"WIDE", "NARROW", "D"})
            EXPECT_EQ(viaField.storedValueAt(row, viaField.FieldByName(name)),
                      viaText.storedValueAt(row, viaText.FieldByName(name)))
                << "row " << row << ", " << name;
}

TEST(Fields, DateTimesVariantsAndNulls)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    TField& dt = cds.FieldByName("DT");
    EXPECT_TRUE(dt.IsNull());
    EXPECT_EQ(dt.AsDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));  // the date-time zero
    EXPECT_EQ(dt.AsDate(), QDate(1899, 12, 30));
    // A null date still gives a real QDateTime above, so callers need IsNull or an invalid Value
    // to recognise it.
    EXPECT_FALSE(dt.Value().isValid());

    cds.Edit();
    dt.setAsDateTime(QDateTime(QDate(1980, 2, 29), QTime(13, 5, 9)));
    EXPECT_EQ(dt.AsString(), "29/02/1980 13:05:09");
    // A text without a time is accepted and means midnight. The order is day, month, year, so this
    // is 1 March.
    dt.setAsString("01/03/1980");
    EXPECT_EQ(dt.Value().toDateTime(), QDateTime(QDate(1980, 3, 1), QTime(0, 0)));
    // The text has the right shape but February has no 31st; it is refused, not rolled over into
    // March.
    EXPECT_THROW(dt.setAsString("31/02/1980"), EDatabaseError);
    // An invalid QVariant is the way to set null through setValue, mirroring what Value returns
    // for a null.
    dt.setValue(QVariant());
    EXPECT_TRUE(dt.IsNull());

    TField& name = cds.FieldByName("NAME");
    name.setValue(QStringLiteral("Zoë"));
    EXPECT_EQ(name.Value().toString(), QStringLiteral("Zoë"));
    name.Clear();
    EXPECT_TRUE(name.IsNull());
    cds.Post();
    EXPECT_TRUE(cds.FieldByName("NAME").IsNull());
}

TEST(Fields, TextGoesThroughTheHandlers)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    TField& num = cds.FieldByName("NUM");
    bool sawDisplay = false;
    num.OnGetText = [&](TField& f, QString& text, bool displayText) {
        // Kept with an OR because the handler also runs for Text, and a later call must not erase
        // what DisplayText reported.
        sawDisplay = sawDisplay || displayText;
        if (f.AsString() == "10")
            text = QStringLiteral("dez");  // other values stay empty, as the handler started
    };
    // The handler replaces the write: nothing is stored unless it calls setAsString itself.
    // Calling setText here would enter the handler again.
    num.OnSetText = [](TField& f, const QString& text) {
        if (text == "vinte")
            f.setAsString("20");
    };
    EXPECT_EQ(num.Text(), "dez");
    EXPECT_EQ(num.DisplayText(), "dez");
    EXPECT_TRUE(sawDisplay);
    EXPECT_EQ(num.AsString(), "10");
    cds.Edit();
    num.setText("vinte");
    EXPECT_EQ(num.AsString(), "20");
    num.setText("outra coisa");  // ignored by the handler
    EXPECT_EQ(num.AsString(), "20");
    // The stored value is now 20, which the OnGetText handler does not translate, so the text
    // comes out empty although AsString gives "20".
    EXPECT_EQ(num.Text(), "");
}

TEST(Fields, FieldsByNameSurviveReloadsAndCarryLabels)
{
    TClientDataSet cds;
    cds.setObjectName("cdsTeste");
    cds.setFieldDefs(smallLayout());
    // Fields exist as soon as the definitions are set, before any data. The pointer taken here
    // must stay valid through CreateDataSet, a load, Close and a second load, because callers keep
    // such pointers.
    TField* key = &cds.FieldByName("KEY");
    key->setDisplayLabel(QStringLiteral("Código"));
    cds.CreateDataSet();
    cds.loadPacket(threeRows());
    cds.Close();
    cds.loadPacket(threeRows());
    EXPECT_EQ(&cds.FieldByName("key"), key);
    EXPECT_EQ(cds.FindField("KEY"), key);
    EXPECT_EQ(key->DisplayLabel(), QStringLiteral("Código"));
    EXPECT_EQ(cds.FieldByName("NAME").DisplayLabel(), "NAME");
    EXPECT_EQ(cds.Fields().size(), 4);
    // FindField answers an unknown name with nullptr, while FieldByName throws and puts the data
    // set's object name in the message.
    EXPECT_EQ(cds.FindField("NADA"), nullptr);
    try {
        (void)cds.FieldByName("NADA");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Campo NADA não encontrado em cdsTeste.");
    }
}

TEST(Fields, FocusControlAsksTheBoundControls)
{
    TClientDataSet cds;
    openWith(cds, threeRows());
    TField* asked = nullptr;
    // A lambda connected without a context object runs directly, so asked is already set when
    // FocusControl returns.
    QObject::connect(&cds, &TClientDataSet::focusControlRequested, [&](TField* f) { asked = f; });
    cds.FieldByName("NAME").FocusControl();
    EXPECT_EQ(asked, &cds.FieldByName("NAME"));
}

TEST(DataSourceRegistry, ResolvesLiveHandlesOnly)
{
    TClientDataSet cds;
    auto a = std::make_unique<TDataSource>(&cds);
    auto b = std::make_unique<TDataSource>();
    EXPECT_NE(a->handle(), 0);
    EXPECT_NE(a->handle(), b->handle());
    EXPECT_EQ(TDataSource::fromHandle(a->handle()), a.get());
    EXPECT_EQ(a->DataSet(), &cds);
    // Copied before the reset, since the source cannot be asked for its handle once destroyed. The
    // old number must then resolve to nullptr and not to a dangling pointer.
    const qint64 gone = a->handle();
    a.reset();
    EXPECT_EQ(TDataSource::fromHandle(gone), nullptr);
    EXPECT_EQ(TDataSource::fromHandle(0), nullptr);
    EXPECT_EQ(TDataSource::fromHandle(b->handle()), b.get());
}
