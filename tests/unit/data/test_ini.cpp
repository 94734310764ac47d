// The product's INI files: what is read, and what is refused naming the file, the line and the
// section.

#include "klv/data/ini.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ini = klv::data::ini;

TEST(Ini, ReadsSectionsKeysAndValuesAsTheDesktopWritesThem)
{
    const auto doc = ini::parse("\xEF\xBB\xBF; comentário\n"
                                "solto=1\n"
                                "[appserver]\r\n"
                                "  host = 10.0.0.1   ; o balanceador\n"
                                "port=8765#sem espaço antes não é comentário\n"
                                "[database]  ; banco\n"
                                "# outro comentário\n"
                                "path=\"/srv/klv; 2/klv.db\"\n"
                                "url=\n"
                                "[appserver]\n"
                                "host=10.0.0.2\n",
                                "klv.ini");
    ASSERT_NE(doc.find("General", "solto"), nullptr);
    EXPECT_EQ(doc.find("appserver", "host")->value, "10.0.0.2");  // the last one wins
    EXPECT_EQ(doc.find("appserver", "port")->value, "8765#sem espaço antes não é comentário");
    EXPECT_EQ(doc.find("appserver", "port")->line, 5);
    EXPECT_EQ(doc.find("database", "path")->value, "/srv/klv; 2/klv.db");
    EXPECT_EQ(doc.find("database", "url")->value, "");
    EXPECT_EQ(doc.find("database", "driver"), nullptr);
}

TEST(Ini, RefusesWhatIsNotIniNamingTheFileTheLineAndTheSection)
{
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"a line without '='", "[appserver]\nhost=a\nisto não é INI\n",
         "/etc/klv/klv.ini, linha 3, seção [appserver]: linha sem '='"},
        {"a section not closed", "; ok\n[database\n", "/etc/klv/klv.ini, linha 2: seção mal escrita: \"[database\""},
        {"an empty section", "[]\n", "/etc/klv/klv.ini, linha 1: seção mal escrita"},
        {"text after a section", "[a] b\n", "/etc/klv/klv.ini, linha 1: seção mal escrita"},
        {"no key", "[a]\n=1\n", "/etc/klv/klv.ini, linha 2, seção [a]: falta o nome"},
        {"binary data",
         std::string("\x7f"
                     "ELF\x02\x01",
                     6) +
             std::string(1, '\0') + "\n",
         "/etc/klv/klv.ini, linha 1: o arquivo não é texto"},
        {"not UTF-8", "[a]\nx=ol\xe1\n", "/etc/klv/klv.ini, linha 2, seção [a]: o arquivo não é texto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)ini::parse(c.text, "/etc/klv/klv.ini");
            ADD_FAILURE() << "accepted";
        } catch (const ini::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(Ini, AFileThatCannotBeReadIsNamed)
{
    try {
        (void)ini::read("/nonexistent/klv.ini");
        ADD_FAILURE() << "read";
    } catch (const ini::Error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/klv.ini"), std::string::npos) << e.what();
    }
}

}  // namespace
