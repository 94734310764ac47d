// TNetConnection against real TCP peers on 127.0.0.1: refused connections, answers no sound
// server gives (scripted peer), and the connection's own rules (BeforeConnect, reconnection,
// write-back of by-reference arguments, no event loop during a call).

#include "ReplyDetail.h"
#include "TcpPeer.h"

#include "net/TNetConnection.h"
#include "services/Abort.h"
#include "services/Presenter.h"
#include "services/Server.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using klv::framework::ENetConnectionError;
using klv::framework::TNetConnection;
namespace json = boost::json;
namespace rpc = klv::data::rpc;

namespace {

// Goes into the request path after /rpc/, where CallPostsJsonRpcAndWritesParamsBack compares it
// literally, so a change here must be made there too.
const char* const kServer = "KLV40317.rdmEndeClieOre";

// Both value and params are pasted in as they are, so they must already be JSON text: success(1,
// "1", "[]") gives {"jsonrpc":"2.0","id":1,"result":{"value":1,"params":[]}}. The id must equal
// that of the request being answered. Each TNetConnection numbers its own calls from 1, so the nth
// call on an object needs success(n, ...); any other id makes the answer invalid, as the wrongId
// case shows.
std::string success(int id, const std::string& value, const std::string& params)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"value":)" + value + R"(,"params":)" +
           params + "}}";
}

// Collects what the connection shows instead of opening message boxes.
class RecordingPresenter final : public klv::framework::IMessagePresenter {
public:
    // Installs itself on construction and leaves no presenter installed on destruction, whatever
    // was set before, so two recorders must not overlap. Declare it ahead of the code whose
    // messages it is to collect.
    RecordingPresenter() { klv::framework::setMessagePresenter(this); }
    ~RecordingPresenter() override { klv::framework::setMessagePresenter(nullptr); }
    void error(QWidget*, const QString& text) override { errors << text; }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
    QStringList errors;
};

// Host and port always come from BeforeConnect; the design-time values point nowhere.
void configure(TNetConnection& net, int port, int* runs = nullptr)
{
    net.ServerName = kServer;
    // The address is from a block reserved for documentation, so a call that went out with these
    // values instead of the ones BeforeConnect sets could not reach the peer and the test would
    // fail.
    net.Host = "192.0.2.1";
    net.Port = 1;
    // The port is copied into the hook, but runs is kept as a pointer: the counter must outlive
    // the last connection attempt of net. A null runs means that the attempts are not counted.
    net.BeforeConnect = [port, runs](TNetConnection& c) {
        c.Host = "127.0.0.1";
        c.Port = port;
        if (runs)
            ++*runs;
    };
}

}  // namespace

// unusedPort has released its port by the time it returns, so the attempt is refused at once
// instead of running into a deadline. The reply keeps two texts apart: error.message names the
// server, the detail carries the system's reason. The argument must come back as it was sent,
// since no reply supplied new values for it.
TEST(NetConnection, RefusedConnectionIsAFailureReplyWithTheCause)
{
    const int port = unusedPort();
    TNetConnection net;
    configure(net, port);
    json::value arg = "0001";
    rpc::Reply r = net.Call("GetEndeClie", {&arg});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, rpc::TransportFailure);
    EXPECT_EQ(r.error.message,
              "Não foi possível conectar ao servidor de aplicação 127.0.0.1:" + std::to_string(port) + ".");
    EXPECT_NE(detailOf(r).find("refused"), std::string::npos) << detailOf(r);
    EXPECT_EQ(arg, json::value("0001"));
    EXPECT_FALSE(net.Connected());
}

// The common causes in the operator's words, with what can be done, the system's text after
// them in parentheses.
struct Cause {
    const char* name;
    const char* host;
    std::vector<TcpPeer::Step> steps;  // empty: nobody listens on the port
    // Must be the very start of the detail.
    const char* words;
    // May stand anywhere in the detail. Where it ends in a colon, the system's own wording that
    // follows is left unchecked.
    const char* technical;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it
// the parameter would be shown as raw bytes.
void PrintTo(const Cause& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; it only ties the parameter type to the tests, because TEST_P needs a fixture
// class of its own for each suite.
class NetConnectionCause : public ::testing::TestWithParam<Cause> {};

// Each case breaks the call at a different point and checks the shape of the detail: the
// operator's words first, then the technical text, then a closing parenthesis.
TEST_P(NetConnectionCause, IsToldInPortuguese)
{
    const Cause& c = GetParam();
    // An empty script means that no peer is started at all, and the port is then one that nobody
    // listens on.
    std::unique_ptr<TcpPeer> peer = c.steps.empty() ? nullptr : std::make_unique<TcpPeer>(c.steps);
    const int port = peer ? peer->port() : unusedPort();
    TNetConnection net;
    // configure is not used here because it fixes the host, while one case needs a host name that
    // does not resolve. ServerName stays unset, as no case gets as far as a valid reply.
    net.BeforeConnect = [&](TNetConnection& n) {
        n.Host = c.host;
        n.Port = port;
    };
    const rpc::Reply r = net.Call("GetParamOrcaEven", {});
    ASSERT_FALSE(r.ok);
    const std::string detail = detailOf(r);
    // rfind with position 0 can match only at the start, so this is a prefix test: 0 when the
    // detail begins with the words, npos otherwise.
    EXPECT_EQ(detail.rfind(c.words, 0), 0u) << detail;
    EXPECT_NE(detail.find(c.technical), std::string::npos) << detail;
    EXPECT_EQ(detail.back(), ')') << detail;
}

// The four cases fail in turn at connecting, at resolving the name and, twice, at reading the
// answer. Names under .invalid are reserved and do not resolve, so the second case needs no
// particular network. In the third the peer takes the request and resets without sending a byte;
// in the fourth it sends a line that is no HTTP status line.
const Cause kCauses[] = {
    {"refused", "127.0.0.1", {}, "O servidor de aplicação recusou a conexão", "(conexão: Connection refused)"},
    {"nameNotFound",
     "nao-existe.invalid",
     {},
     "O nome do servidor de aplicação não foi encontrado",
     "(resolução do nome nao-existe.invalid: "},
    {"resetBeforeAnswering",
     "127.0.0.1",
     {{"", TcpPeer::After::Reset}},
     "A conexão foi encerrada pelo servidor de aplicação",
     "(leitura da resposta: "},
    {"notHttp",
     "127.0.0.1",
     {{"SSH-2.0-OpenSSH_9.2\r\n\r\n", TcpPeer::After::Close}},
     "A resposta não segue o protocolo do servidor de aplicação",
     "(leitura da resposta: "},
};

// The case name becomes the end of the test name, as in
// Causes/NetConnectionCause.IsToldInPortuguese/refused. GoogleTest requires it to be unique and to
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Causes, NetConnectionCause, ::testing::ValuesIn(kCauses),
                         [](const auto& info) { return std::string(info.param.name); });

// Every call blocks the user-interface thread: the wait cursor is up meanwhile, and gone after.
TEST(NetConnection, WaitCursorWhileACallBlocks)
{
    // Opening a connection sends no request, so a single scripted answer is enough for the Open
    // and the Call below.
    TcpPeer peer({{TcpPeer::http("200 OK", success(1, "1", "[]"))}});
    TNetConnection net;
    std::vector<bool> waiting;
    net.BeforeConnect = [&](TNetConnection& n) {
        n.Host = "127.0.0.1";
        n.Port = peer.port();
        // BeforeConnect runs inside the blocking call, which makes it a place to look at the
        // cursor from. overrideCursor() is null when no override is set, hence the test before
        // shape() is read.
        waiting.push_back(QGuiApplication::overrideCursor() &&
                          QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
    };
    ASSERT_TRUE(net.Open());
    // Closing forces the Call that follows to connect again, so the hook runs once within Open and
    // once within Call: two entries, both expected to be true.
    net.Close();
    ASSERT_TRUE(net.Call("GetParamOrcaEven", {}).ok);
    EXPECT_EQ(waiting, (std::vector<bool>{true, true}));
    // Qt keeps override cursors on a stack; null means that each one set during the two calls was
    // also restored.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Follows a failed reply to the operator: CheckResultServ shows message and detail as one text
// through the presenter, then throws EAbort. The recorder has to be installed before that, or the
// text would not be collected.
TEST(NetConnection, CheckResultServShowsTheFailureWithItsCauseBelowAndAborts)
{
    const int port = unusedPort();
    RecordingPresenter presenter;
    TNetConnection net;
    configure(net, port);
    rpc::Reply r = net.Call("GetParamOrcaEven", {});
    EXPECT_THROW((void)klv::framework::CheckResultServ(r, true, 0), klv::framework::EAbort);
    ASSERT_EQ(presenter.errors.size(), 1);
    const QStringList lines = presenter.errors[0].split('\n');
    // Exactly two lines: the message, a newline, the detail. It also means that neither of the two
    // may contain a newline itself.
    ASSERT_EQ(lines.size(), 2) << presenter.errors[0].toStdString();
    EXPECT_EQ(lines[0], QString("Não foi possível conectar ao servidor de aplicação 127.0.0.1:%1.").arg(port));
    EXPECT_TRUE(lines[1].contains("refused")) << lines[1].toStdString();
}

// The same refused connection is opened twice, once for each value of ThrowException. Both ways
// must carry the same message and detail: as fields of the exception, or joined by a newline in
// the text that is shown.
TEST(NetConnection, OpenRaisesOrShowsTheFailureAsThrowExceptionSays)
{
    const int port = unusedPort();
    const std::string expected =
        "Não foi possível conectar ao servidor de aplicação 127.0.0.1:" + std::to_string(port) + ".";
    {
        TNetConnection net;
        configure(net, port);
        net.ThrowException = true;
        try {
            // FAIL on the next line leaves the test with a return, not a throw, so the handler
            // below sees only what Open raises.
            net.Open();
            FAIL() << "Open did not raise";
        } catch (const ENetConnectionError& e) {
            EXPECT_EQ(e.message(), expected);
            EXPECT_NE(e.detail().find("refused"), std::string::npos);
            EXPECT_EQ(std::string(e.what()), expected + "\n" + e.detail());
        }
    }
    {
        RecordingPresenter presenter;
        TNetConnection net;
        configure(net, port);
        net.ThrowException = false;
        // With ThrowException off, the return value is how the caller learns of the failure; the
        // text has gone to the presenter by then.
        EXPECT_FALSE(net.Open());
        EXPECT_FALSE(net.Connected());
        ASSERT_EQ(presenter.errors.size(), 1);
        EXPECT_TRUE(presenter.errors[0].startsWith(QString::fromStdString(expected) + "\n"));
        EXPECT_TRUE(presenter.errors[0].contains("refused"));
    }
}

// The scripted params differ from all three arguments sent, so the write-back can be seen on each
// of them: "0001" becomes "0002", "0000012345" becomes "0000000099" and "01" becomes "07". The
// peer's record of the request then shows that the original values were the ones sent.
TEST(NetConnection, CallPostsJsonRpcAndWritesParamsBack)
{
    TcpPeer peer({{TcpPeer::http("200 OK", success(1, R"({"rows":[]})", R"(["0002","0000000099","07"])"))}});
    int runs = 0;
    TNetConnection net;
    configure(net, peer.port(), &runs);
    ASSERT_TRUE(net.Open());
    EXPECT_EQ(runs, 1);

    json::value filial = "0001", numero = "0000012345", seq = "01";
    bool eventRan = false;
    // A zero timer fires on the first pass of an event loop. If the call ran one while waiting,
    // eventRan would be true when it returned, and user input could likewise be handled in the
    // middle of a call.
    QTimer::singleShot(0, [&] { eventRan = true; });
    rpc::Reply r = net.AppServer().Call("GetEndeClie", {&filial, &numero, &seq});
    EXPECT_FALSE(eventRan) << "the call ran the event loop";

    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r.value, json::parse(R"({"rows":[]})"));
    EXPECT_EQ(filial, json::value("0002"));
    EXPECT_EQ(numero, json::value("0000000099"));
    EXPECT_EQ(seq, json::value("07"));
    // Still 1 after the call: it used the connection that Open had made, without running the hook
    // again.
    EXPECT_EQ(runs, 1);

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A prefix test on the whole request line, so the verb, the path and the HTTP version are all
    // fixed.
    EXPECT_EQ(requests[0].rfind("POST /rpc/KLV40317.rdmEndeClieOre HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Content-Type: application/json"), std::string::npos);
    // The blank line that ends the head is four characters, CR LF CR LF; adding 4 to its position
    // lands on the first byte of the body.
    const std::string body = requests[0].substr(requests[0].find("\r\n\r\n") + 4);
    // Both sides are parsed before they are compared, so spacing and the order of the keys do not
    // matter, but the order of params does.
    EXPECT_EQ(json::parse(body),
              json::parse(R"({"jsonrpc":"2.0","id":1,"method":"GetEndeClie","params":["0001","0000012345","01"]})"));
}

// The caller sees nothing of the lost link: the second call succeeds, though it needed a new TCP
// connection and another run of BeforeConnect to pick up host and port.
TEST(NetConnection, ConnectionClosedByTheServerIsReopenedRunningBeforeConnect)
{
    TcpPeer peer({{TcpPeer::http("200 OK", success(1, "1", "[]")), TcpPeer::After::Close},
                  {TcpPeer::http("200 OK", success(2, "2", "[]"))}});
    int runs = 0;
    TNetConnection net;
    configure(net, peer.port(), &runs);
    ASSERT_TRUE(net.Open());
    rpc::Reply first = net.Call("GetParamOrcaEven", {});
    ASSERT_TRUE(first.ok) << first.error.message;
    // Waits until the peer has really closed its end. Without this the second call could go out
    // before the close, and the test would sometimes exercise a different case.
    peer.waitClosed(1);
    rpc::Reply second = net.Call("GetParamOrcaEven", {});
    ASSERT_TRUE(second.ok) << second.error.message << " / " << detailOf(second);
    EXPECT_EQ(second.value, json::value(2));
    // Counted on both sides: the hook ran for each of the two attempts, and the peer accepted two
    // connections.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(peer.accepted(), 2);
}

// Answers that are not a JSON-RPC reply: each must come back as a failure naming the server,
// with the technical cause in the detail, and leave the arguments untouched.
struct BrokenAnswer {
    const char* name;
    TcpPeer::Step step;
    const char* message;  // "@" stands for the server's address
    const char* detail;   // part of the detail
};

// Lets GoogleTest print the case by name, as for Cause.
void PrintTo(const BrokenAnswer& c, std::ostream* os)
{
    *os << c.name;
}

class NetConnectionBroken : public ::testing::TestWithParam<BrokenAnswer> {};

// Every case sends the same call and gets TransportFailure; what varies is the message for the
// operator and the part of the detail that tells the cause.
TEST_P(NetConnectionBroken, BecomesAFailureReply)
{
    const BrokenAnswer& c = GetParam();
    TcpPeer peer({c.step});
    TNetConnection net;
    configure(net, peer.port());
    json::value arg = "0001";
    rpc::Reply r = net.Call("GetEndeClie", {&arg});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, rpc::TransportFailure);
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    std::string expected = c.message;
    // Each message in the table must contain an '@': if find returned npos, replace would throw
    // std::out_of_range. The address is filled in here because the peer's port is known only at
    // run time.
    expected.replace(expected.find('@'), 1, address);
    EXPECT_EQ(r.error.message, expected);
    EXPECT_NE(detailOf(r).find(c.detail), std::string::npos) << detailOf(r);
    EXPECT_EQ(arg, json::value("0001"));
}

// The messages form three groups. A complete HTTP error is a refused call. Garbage and the two cut
// answers are an interrupted communication: those announce 400 bytes of body and deliver 24, one
// ending in a reset and one in an orderly close. Complete 200 answers with an unusable body are
// invalid replies: not JSON, JSON without the jsonrpc member, or an id of 7 where the request
// carried 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, NetConnectionBroken,
    ::testing::Values(BrokenAnswer{"http404",
                                   {TcpPeer::http("404 Not Found", "no such path", "text/plain")},
                                   "O servidor de aplicação @ recusou a chamada de GetEndeClie.",
                                   "HTTP 404"},
                      BrokenAnswer{"garbage",
                                   {"hello there\r\n\r\n", TcpPeer::After::Close},
                                   "A comunicação com o servidor de aplicação @ foi interrompida.",
                                   "leitura da resposta"},
                      BrokenAnswer{"resetMidReply",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,",
                                    TcpPeer::After::Reset},
                                   "A comunicação com o servidor de aplicação @ foi interrompida.",
                                   "leitura da resposta"},
                      BrokenAnswer{"closedMidBody",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,",
                                    TcpPeer::After::Close},
                                   "A comunicação com o servidor de aplicação @ foi interrompida.",
                                   "A conexão foi encerrada pelo servidor de aplicação. Tente de novo; se voltar a "
                                   "acontecer, verifique se o servidor foi parado ou reiniciado. (leitura da resposta: "
                                   "partial message)"},
                      BrokenAnswer{"notJson",
                                   {TcpPeer::http("200 OK", "<html>oops</html>", "text/html")},
                                   "Resposta inválida do servidor de aplicação @.",
                                   "JSON inválido"},
                      BrokenAnswer{"jsonButNotRpc",
                                   {TcpPeer::http("200 OK", R"({"value":1})")},
                                   "Resposta inválida do servidor de aplicação @.",
                                   "jsonrpc"},
                      BrokenAnswer{"wrongId",
                                   {TcpPeer::http("200 OK", success(7, "1", "[]"))},
                                   "Resposta inválida do servidor de aplicação @.",
                                   "identificador"}),
    [](const auto& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------
// Deadlines: no step of a call waits for ever.

namespace {

using namespace std::chrono_literals;

// The host is the one configure sets, and the result must match the way the connection writes the
// server in its messages.
std::string addressOf(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

// The request arrives and the answer never comes: the call ends at the deadline of its kind,
// says so, and counts as a call whose outcome is unknown.
TEST(NetConnection, AnAnswerThatNeverComesEndsAtTheCallsDeadline)
{
    // options selects the deadline, said is that deadline as the message writes it, with a decimal
    // comma, and setting is the name the detail must mention.
    struct Case {
        klv::framework::TCallOptions options;
        const char* said;
        const char* setting;
    };
    // Both cases call the same method, so the deadline comes from the options and not from the
    // method's name: reading uses ReadTimeout and storing uses StoreTimeout. The two differ, 200
    // ms against 300 ms, so that a mix-up would show as the wrong number of seconds in the
    // message.
    for (const Case& c : {Case{klv::framework::TCallOptions::reading(), "0,2 s", "read_timeout"},
                          Case{klv::framework::TCallOptions::storing(true), "0,3 s", "store_timeout"}}) {
        TcpPeer peer({{"", TcpPeer::After::Keep}});  // reads the request, answers nothing
        TNetConnection net;
        configure(net, peer.port());
        net.ReadTimeout = 200ms;
        net.StoreTimeout = 300ms;
        json::value arg = "0001";
        const rpc::Reply r = net.Call("SetCliente", {&arg}, c.options);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.message, "O servidor de aplicação " + addressOf(peer.port()) +
                                       " não respondeu à chamada de SetCliente em " + c.said + ".");
        EXPECT_NE(detailOf(r).find(c.setting), std::string::npos) << detailOf(r);
        EXPECT_TRUE(TNetConnection::outcomeUnknown(r));
        EXPECT_EQ(arg, json::value("0001"));
        // An answer that arrived late on this link would otherwise be read as the reply to the
        // next call.
        EXPECT_FALSE(net.Connected()) << "a link with an answer still due is not used again";
        EXPECT_EQ(peer.requests().size(), 1u) << "a call that may have been carried out is not sent again";
    }
}

// A server that takes no bytes: the request cannot go out whole, so nothing was done.
TEST(NetConnection, ARequestTheServerDoesNotTakeEndsAtTheSendDeadline)
{
    // Connecting succeeds, because the system completes the connection without an accept; the call
    // gets stuck only once the buffers are full.
    DeafListener deaf;
    TNetConnection net;
    configure(net, deaf.port());
    net.SendTimeout = 200ms;
    // 48 << 20 is 50,331,648 bytes, or 48 MiB.
    json::value big(std::string(std::size_t(48) << 20, 'x'));  // more than the socket buffers hold
    const rpc::Reply r = net.Call("SetCliente", {&big}, klv::framework::TCallOptions::storing(true));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message,
              "O servidor de aplicação " + addressOf(deaf.port()) + " não respondeu à chamada de SetCliente em 0,2 s.");
    EXPECT_NE(detailOf(r).find("send_timeout"), std::string::npos) << detailOf(r);
    EXPECT_NE(detailOf(r).find("nada foi feito"), std::string::npos) << detailOf(r);
    // The opposite of the test above: there the whole request had gone out and might have been
    // carried out, here part of it never left, so the server cannot have acted on it.
    EXPECT_FALSE(TNetConnection::outcomeUnknown(r));
    EXPECT_EQ(big.as_string().size(), std::size_t(48) << 20) << "the argument is given back";
}

// A TLS server that accepts and never speaks: the handshake is part of connecting.
TEST(NetConnection, AHandshakeThatNeverEndsEndsAtTheConnectDeadline)
{
    // The peer accepts and stays silent, so the TCP connection itself is made and only the TLS
    // handshake stalls; ConnectTimeout has to cover both steps.
    TcpPeer peer({{"", TcpPeer::After::Keep}});
    TNetConnection net;
    configure(net, peer.port());
    net.Tls = true;
    net.ConnectTimeout = 200ms;
    const rpc::Reply r = net.Call("GetParamOrcaEven", {});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message, "Não foi possível conectar ao servidor de aplicação " + addressOf(peer.port()) + ".");
    EXPECT_EQ(
        detailOf(r).rfind("O servidor de aplicação não atendeu a conexão em 0,2 s ([appserver] connect_timeout).", 0),
        0u)
        << detailOf(r);
    // The call had not been sent when the deadline passed, so its outcome is known: nothing
    // happened.
    EXPECT_FALSE(TNetConnection::outcomeUnknown(r));
}

//------------------------------------------------------------------------------
// What an answer may be.

TEST(NetConnection, InterimAnswersAreSkipped)
{
    // All three answers leave the peer as one byte string. A 1xx answer has no body and ends at
    // its blank line, so the client must go on reading, twice, in the bytes it may already hold
    // until it reaches the 200.
    TcpPeer peer({{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
                   TcpPeer::http("200 OK", success(1, "7", "[]"))}});
    TNetConnection net;
    configure(net, peer.port());
    const rpc::Reply r = net.Call("GetParamOrcaEven", {});
    ASSERT_TRUE(r.ok) << r.error.message << " / " << detailOf(r);
    EXPECT_EQ(r.value, json::value(7));
}

// Answers of every size, their bodies in one piece with the header or in many after it, come
// whole; the link then serves the next call (nothing of one answer is left for the next).
TEST(NetConnection, AnswersOfAnyLengthComeWholeAndTheLinkGoesOn)
{
    // The two lists run in parallel: the text at index k is answered by step k and belongs to the
    // call with id k + 1.
    std::vector<std::string> texts;
    std::vector<TcpPeer::Step> steps;
    for (std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(500), std::size_t(4096),
                             std::size_t(300 * 1024), std::size_t(3) << 20}) {
        std::string text(size, 'a');
        // Multiples of 7 run through the alphabet, and the whole pattern shifts by one letter
        // every 977 bytes, so a piece lost, repeated or misplaced is likely to show. For example i
        // = 1 gives 'h', and i = 977 gives 'c' where 'b' would stand without the shift. Plain
        // letters also need no escaping inside the JSON string.
        for (std::size_t i = 0; i < size; ++i)
            text[i] = char('a' + (i * 7 + i / 977) % 26);
        // Must come before the step is built, because texts.size() then supplies the id: 1 for the
        // first text.
        texts.push_back(text);
        steps.push_back({TcpPeer::http("200 OK", success(int(texts.size()), '"' + text + '"', "[]"))});
    }
    TcpPeer peer(steps);
    TNetConnection net;
    configure(net, peer.port());
    for (const std::string& text : texts) {
        const rpc::Reply r = net.Call("GetEndeClie", {});
        ASSERT_TRUE(r.ok) << r.error.message << " / " << detailOf(r);
        ASSERT_TRUE(r.value.is_string());
        EXPECT_EQ(r.value.as_string().size(), text.size());
        // Compared inside EXPECT_TRUE, so a mismatch does not print texts of up to 3 MiB.
        EXPECT_TRUE(r.value.as_string() == text);
    }
    // One accepted connection for all six calls: each answer was read exactly to its end, or the
    // next call would have met leftover bytes or needed a new link.
    EXPECT_EQ(peer.accepted(), 1);
}

// An answer over the limit is refused as soon as it is known to be: announced (nothing of the
// body is waited for: the peer never sends it) or arriving in chunks (read up to the limit).
TEST(NetConnection, AnAnswerOverTheLimitIsRefusedUnread)
{
    // The chunk size is hexadecimal: 10000 is 65,536, the length of piece. Sixteen chunks make
    // exactly the 1 MiB allowed below, so the seventeenth goes over. The closing zero-length chunk
    // is not sent, so a client that waited for the end of the body would not find it.
    std::string chunks = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece(64 * 1024, ' ');
    for (int i = 0; i < 40; ++i)  // 2.5 MiB
        chunks += "10000\r\n" + piece + "\r\n";
    // The first answer announces 1 GiB and sends a single byte of it, so it can be refused by its
    // header alone; the second announces no length and has to be counted while it is read.
    for (const std::string& answer :
         {std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n{"),
          chunks}) {
        TcpPeer peer({{answer, TcpPeer::After::Keep}});
        TNetConnection net;
        configure(net, peer.port());
        // Set in bytes, 1 << 20, and given as 1 MiB in the message.
        net.AnswerLimit = std::uint64_t(1) << 20;
        // A client that waited for the rest of the body would end at this deadline, with the
        // message of a timeout instead of the one expected below.
        net.ReadTimeout = 5s;
        const rpc::Reply r = net.Call("GetEndeClie", {});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.message,
                  "A resposta do servidor de aplicação " + addressOf(peer.port()) +
                      " à chamada de GetEndeClie passa de 1 MiB e foi recusada sem ser lida por inteiro.");
        EXPECT_NE(detailOf(r).find("answer_limit_mib"), std::string::npos) << detailOf(r);
        // The unread remainder would still be in the link, so it cannot serve another call.
        EXPECT_FALSE(net.Connected());
    }
}

//------------------------------------------------------------------------------
// The link kept between calls, connections and forms.

// A connection that ends leaves its link for the next one to the same server: no new TCP
// connection, though BeforeConnect runs for it as for any connection.
TEST(NetConnection, TheNextConnectionTakesOverTheLinkOfTheLastOne)
{
    // Both answers carry id 1, although they travel over one link: the numbering belongs to the
    // TNetConnection object, and each of the two makes its first call.
    TcpPeer peer({{TcpPeer::http("200 OK", success(1, "1", "[]"))}, {TcpPeer::http("200 OK", success(1, "2", "[]"))}});
    // The count is static and includes links opened by earlier tests, so only the difference is
    // meaningful.
    const int opened = TNetConnection::linksOpened();
    int runs = 0;
    {
        // The inner scope ends this connection before the second one is set up; its link becomes
        // free for reuse at that point.
        TNetConnection first;
        configure(first, peer.port(), &runs);
        ASSERT_TRUE(first.Call("GetParamOrcaEven", {}).ok);
    }
    TNetConnection second;
    configure(second, peer.port(), &runs);
    ASSERT_TRUE(second.Open());
    const rpc::Reply r = second.Call("GetParamOrcaEven", {});
    ASSERT_TRUE(r.ok) << r.error.message << " / " << detailOf(r);
    EXPECT_EQ(r.value, json::value(2));
    EXPECT_EQ(runs, 2);
    // Two connections and two runs of the hook, yet one TCP connection, confirmed by the peer here
    // and by the client's own count below.
    EXPECT_EQ(peer.accepted(), 1);
    EXPECT_EQ(TNetConnection::linksOpened() - opened, 1);
}

// The server closes a kept link just as a call goes out on it, without answering: a call that
// may go out again does so on a new link; one that may not is told its outcome is unknown.
TEST(NetConnection, AKeptLinkClosedWithoutAnAnswerIsRetriedOnlyWhereThatIsSafe)
{
    // The same script is played for both values. The first step answers a call and leaves the link
    // open, the second reads the next request and closes without a byte, and the third is reached
    // only if that request is sent again. The third answer has id 2 because a repeated call keeps
    // its number.
    for (const bool resendable : {true, false}) {
        TcpPeer peer({{TcpPeer::http("200 OK", success(1, "1", "[]"))},
                      {"", TcpPeer::After::Close},
                      {TcpPeer::http("200 OK", success(2, "2", "[]"))}});
        TNetConnection net;
        configure(net, peer.port());
        ASSERT_TRUE(net.Call("GetParamOrcaEven", {}).ok);
        // The flag passed to storing tells whether the call may be sent a second time. The client
        // cannot see whether the server acted on it before closing, so repeating a call that is
        // not resendable could store twice.
        klv::framework::TCallOptions options = klv::framework::TCallOptions::storing(resendable);
        const rpc::Reply r = net.Call("SetCliente", {}, options);
        if (resendable) {
            ASSERT_TRUE(r.ok) << r.error.message << " / " << detailOf(r);
            EXPECT_EQ(r.value, json::value(2));
            EXPECT_EQ(peer.accepted(), 2);
            // Three requests: the first call, the one left without an answer and its repeat on the
            // second connection.
            EXPECT_EQ(peer.requests().size(), 3u);
        } else {
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error.message,
                      "A comunicação com o servidor de aplicação " + addressOf(peer.port()) + " foi interrompida.");
            EXPECT_TRUE(TNetConnection::outcomeUnknown(r));
            // The first call and the unanswered one; the third step of the script stays unused.
            EXPECT_EQ(peer.requests().size(), 2u);
        }
    }
}

//------------------------------------------------------------------------------

TEST(NetConnection, TheOperatorKeyGoesWithEveryCall)
{
    // The steps name no After, so the link is kept and the three calls can share it.
    TcpPeer peer({{TcpPeer::http("200 OK", success(1, "1", "[]"))},
                  {TcpPeer::http("200 OK", success(2, "2", "[]"))},
                  {TcpPeer::http("200 OK", success(3, "3", "[]"))}});
    TNetConnection net;
    configure(net, peer.port());
    net.OperatorKey = "klv_4f0c2a9e";
    ASSERT_TRUE(net.Call("GetParamOrcaEven", {}).ok);
    ASSERT_TRUE(net.Call("SetCliente", {}, klv::framework::TCallOptions::storing(true)).ok);
    // Cleared without closing the connection: the key is taken anew for each call, so the change
    // shows in the very next request.
    net.OperatorKey.clear();
    ASSERT_TRUE(net.Call("GetParamOrcaEven", {}).ok);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The search text includes the line ends on both sides, so the header must stand on a line of
    // its own with nothing after the key.
    for (int i : {0, 1})
        EXPECT_NE(requests[i].find("\r\nAuthorization: Bearer klv_4f0c2a9e\r\n"), std::string::npos) << requests[i];
    // Once the key is cleared, the header is left out altogether, not sent without a value.
    EXPECT_EQ(requests[2].find("Authorization"), std::string::npos) << requests[2];
}
