// The [appserver] settings of the link (TLS, the operator's key file, deadlines, the answer
// limit) read from a real INI file, and the key file refused as ssh refuses a private key.

#include "ReplyDetail.h"
#include "TcpPeer.h"

#include "net/TNetConnection.h"
#include "services/Config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

using klv::framework::AppServerSettings;
using klv::framework::EConfigError;
using klv::framework::TNetConnection;
using namespace std::chrono_literals;

namespace {

class Ini {
public:
    Ini() { klv::framework::setConfigPath(path()); }
    ~Ini() { klv::framework::setConfigPath({}); }
    [[nodiscard]] QString path() const { return dir_.filePath("klv.ini"); }
    [[nodiscard]] QString file(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    void write(const QByteArray& text) const { put(path(), text, 0644); }
    static void put(const QString& path, const QByteArray& text, mode_t mode)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

private:
    QTemporaryDir dir_;
};

const char* const kKey = "klv_7Qm2xR9tLpV4";

}  // namespace

TEST(NetSettings, DefaultsAUserWouldChoose)
{
    const Ini ini;
    ini.write("[appserver]\nhost=127.0.0.1\n");
    const AppServerSettings s = AppServerSettings::read();
    EXPECT_FALSE(s.tls);
    EXPECT_TRUE(s.caFile.isEmpty());
    EXPECT_TRUE(s.keyFile.isEmpty());
    EXPECT_EQ(s.connectTimeout, 5s);
    EXPECT_EQ(s.sendTimeout, 10s);
    EXPECT_EQ(s.readTimeout, 10s);
    EXPECT_EQ(s.storeTimeout, 30s);
    EXPECT_EQ(s.answerLimit, std::uint64_t(64) << 20);
}

TEST(NetSettings, EverySettingFromTheFileFilesRelativeToIt)
{
    const Ini ini;
    ini.write("[appserver]\ntls=yes\nca_file=ca/autoridade.pem\nkey_file=/etc/klv/operador.key\n"
              "connect_timeout=2\nsend_timeout=4\nread_timeout=2.5\nstore_timeout=45\nanswer_limit_mib=8\n");
    const AppServerSettings s = AppServerSettings::read();
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.caFile, QDir::cleanPath(ini.file("ca/autoridade.pem")));
    EXPECT_EQ(s.keyFile, QStringLiteral("/etc/klv/operador.key"));
    EXPECT_EQ(s.connectTimeout, 2s);
    EXPECT_EQ(s.sendTimeout, 4s);
    EXPECT_EQ(s.readTimeout, 2500ms);
    EXPECT_EQ(s.storeTimeout, 45s);
    EXPECT_EQ(s.answerLimit, std::uint64_t(8) << 20);
}

TEST(NetSettings, AValueThatIsNotOneIsRefusedNamingTheKey)
{
    for (const char* line : {"tls=talvez", "read_timeout=dez", "store_timeout=0", "connect_timeout=-1",
                             "answer_limit_mib=0", "answer_limit_mib=muito"}) {
        const Ini ini;  // a file of its own: the settings cache does not tell two files of one size and time apart
        ini.write(QByteArray("[appserver]\n") + line + "\n");
        const QByteArray key = QByteArray(line).split('=').first();
        try {
            (void)AppServerSettings::read();
            ADD_FAILURE() << line << " was accepted";
        } catch (const EConfigError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("[appserver] " + key.toStdString()), std::string::npos) << text;
            EXPECT_NE(text.find(ini.path().toStdString()), std::string::npos) << text;
        }
    }
}

// The key file: only its owner may have access, as ssh wants of a private key; what is wrong is
// said with the fix, and the key itself never appears in a message.
TEST(NetSettings, TheKeyFileIsRefusedUnlessOnlyItsOwnerHasAccess)
{
    const Ini ini;
    const QString keyFile = ini.file("operador.key");
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {"missing", nullptr, 0, "não existe"},
        {"groupReads", "klv_7Qm2xR9tLpV4\n", 0640, "chmod 600"},
        {"othersRead", "klv_7Qm2xR9tLpV4\n", 0604, "chmod 600"},
        {"groupWrites", "klv_7Qm2xR9tLpV4\n", 0620, "chmod 600"},
        {"empty", "\n", 0600, "não contém uma chave"},
        {"notAKey", "klv 7Qm2xR9tLpV4\n", 0600, "não contém uma chave"},
    };
    for (const Case& c : cases) {
        QFile::remove(keyFile);
        if (c.content)
            Ini::put(keyFile, c.content, c.mode);
        try {
            (void)klv::framework::readOperatorKey(keyFile);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const EConfigError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(keyFile.toStdString()), std::string::npos) << c.name << ": " << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
            EXPECT_EQ(text.find("7Qm2xR9tLpV4"), std::string::npos) << c.name << ": the key is in " << text;
        }
    }
    Ini::put(keyFile, QByteArray(kKey) + "\n", 0600);
    EXPECT_EQ(klv::framework::readOperatorKey(keyFile), QString::fromLatin1(kKey));
    Ini::put(keyFile, QByteArray(kKey) + "\n", 0400);
    EXPECT_EQ(klv::framework::readOperatorKey(keyFile), QString::fromLatin1(kKey));
}

// Read in BeforeConnect, a key file that cannot be used fails the connection with its reason,
// before anything is sent; a good one goes with the call.
TEST(NetSettings, BeforeConnectSuppliesTheKeyOfTheKeyFile)
{
    const Ini ini;
    const QString keyFile = ini.file("operador.key");
    ini.write(("[appserver]\nkey_file=" + keyFile + "\nread_timeout=3\n").toUtf8());
    TcpPeer peer({{TcpPeer::http("200 OK", R"({"jsonrpc":"2.0","id":2,"result":{"value":1,"params":[]}})")}});
    TNetConnection net;
    net.ServerName = "KLV40317.rdmEndeClieOre";
    net.BeforeConnect = [&](TNetConnection& c) {
        c.Host = "127.0.0.1";
        c.Port = peer.port();
        c.applySettings(AppServerSettings::read());
    };

    Ini::put(keyFile, QByteArray(kKey) + "\n", 0644);
    // (the refused call takes id 1)
    klv::data::rpc::Reply refused = net.Call("GetParamOrcaEven", {});
    ASSERT_FALSE(refused.ok);
    const std::string detail = detailOf(refused);
    EXPECT_NE(detail.find("chmod 600"), std::string::npos) << detail;
    EXPECT_EQ(detail.find(kKey), std::string::npos) << detail;
    EXPECT_TRUE(peer.requests().empty());

    ::chmod(QFile::encodeName(keyFile).constData(), 0600);
    klv::data::rpc::Reply r = net.Call("GetParamOrcaEven", {});
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(net.ReadTimeout, 3s);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_NE(peer.requests()[0].find(std::string("Authorization: Bearer ") + kKey), std::string::npos);
}
