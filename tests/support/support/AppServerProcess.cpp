/*
 * Runs the real klv-appserver binary as a child process for tests and talks to it over plain
 * blocking sockets. Starting a server goes through one chain: a temporary folder and a database,
 * the migrate and optional seed-demo commands run to completion, then a long-lived serve child
 * whose stdout announces the port. That port feeds the HTTP helpers, which build a request, read
 * one reply and, for RPC calls, hand the body to the JSON-RPC parser. The child's pid, port and
 * serve options stay in the process object, so it can be paused, stopped and served again. Helper
 * failures mostly surface as std::runtime_error through fail().
 */
#include "support/AppServerProcess.h"

#include "support/TlsTestKit.h"

#include <boost/json.hpp>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef KLV_APPSERVER_BINARY
// Used when the build defines no path. execv does not search PATH, so a bare name like this one is
// looked up in the current directory.
#define KLV_APPSERVER_BINARY "klv-appserver"
#endif

namespace fs = std::filesystem;
namespace json = boost::json;

namespace klv::testsupport {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// The pid separates concurrent test processes, the atomic counter separates calls within one
// process, and 24 random bits separate a run from leftovers of an earlier process with the same
// pid. The counter is printed before std::hex takes effect, so pid 4242 on its first call may give
// "4242_1_3fa9c1".
std::string uniqueSuffix()
{
    static std::atomic<int> counter{0};
    std::random_device rd;
    std::ostringstream s;
    s << getpid() << "_" << ++counter << "_" << std::hex << (rd() & 0xffffff);
    return s.str();
}

// A file that cannot be opened gives an empty string rather than an error; suspend() relies on
// this when a thread ends between the listing and the read.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// fork + exec with stdout to `outFd` (or /dev/null) and stderr appended to `logPath`.
int spawn(const std::vector<std::string>& args, int outFd, const std::string& logPath)
{
    std::vector<char*> argv;
    // Kept in a local because argv holds a bare pointer into it, which must stay valid until
    // execv. The same holds for the strings in `args`.
    const std::string binary = appServerPath();
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // The server must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = outFd >= 0 ? outFd : open("/dev/null", O_WRONLY);
        // The copy made by dup2 does not carry O_CLOEXEC, while the original pipe descriptor does.
        // After the exec, stdout is therefore the child's one write end, and the reader sees end
        // of file once it is closed.
        dup2(out, STDOUT_FILENO);
        if (!logPath.empty()) {
            const int err = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            // When the log cannot be opened, stderr stays the one inherited from the test.
            if (err >= 0)
                dup2(err, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the atexit handlers and stdio flushing that
        // belong to the parent test; the caller sees exit code 127.
        _exit(127);
    }
    return pid;
}

// Blocks until the child ends and reaps it. Death by a signal is reported the shell's way, as 128
// plus the signal number: SIGKILL (9) gives 137.
int waitExit(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string adminUrl()
{
    const char* url = std::getenv("KLV_TEST_PG_ADMIN_URL");
    return url ? url : "";
}

// The admin URL with its database name replaced.
std::string withDatabase(const std::string& url, const std::string& name)
{
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::string base = slash == std::string::npos ? url : url.substr(0, slash);
    std::string query;
    if (slash != std::string::npos) {
        const auto q = url.find('?', slash);
        if (q != std::string::npos)
            query = url.substr(q);
    }
    return base + "/" + name + query;
}

// Opens a connection for a single statement and closes it again. Only statements that return no
// rows pass: a SELECT would report PGRES_TUPLES_OK and end in the exception.
void adminExec(const std::string& sql)
{
    PGconn* c = PQconnectdb(adminUrl().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it. The
        // result's message below is copied before PQclear for the same reason.
        std::string e = PQerrorMessage(c);
        PQfinish(c);
        fail("PostgreSQL de teste inacessível: " + e);
    }
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string e = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (!ok)
        fail("PostgreSQL de teste: " + e);
}

// With these limits a silent server makes recv or send fail after 30 seconds, which the callers
// turn into an exception instead of a test that hangs. They are set after connect, so they do not
// bound the connect itself.
void setTimeouts(int fd)
{
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // send may take only part of the data, so the loop drops what was sent and goes on.
        // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error; without it
        // SIGPIPE would by default kill the test process.
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("enviar: " + std::string(std::strerror(errno)));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads more into `buffer`; false at the end of the stream.
bool receiveMore(int fd, std::string& buffer)
{
    char chunk[16384];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("receber: " + std::string(std::strerror(errno)));
        // Zero means the peer closed its side in order; whether that is an error depends on how
        // far readReply has got.
        if (n == 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const char* backendName(Backend backend)
{
    return backend == Backend::Sqlite ? "sqlite" : "postgresql";
}

//------------------------------------------------------------------------------

TempDir::TempDir()
{
    // mkdtemp writes the chosen letters over the six X's in place, so it needs this writable copy.
    std::string pattern = (fs::temp_directory_path() / "klv-test.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        fail("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports a file that cannot be removed through `ec` instead of
    // throwing, which would end the program from a destructor.
    fs::remove_all(path_, ec);
}

bool PgTestDatabase::available()
{
    return !adminUrl().empty();
}

PgTestDatabase::PgTestDatabase()
{
    if (!available())
        fail("KLV_TEST_PG_ADMIN_URL não definido");
    name_ = "klvtest_" + uniqueSuffix();
    // template0 accepts an encoding that differs from the cluster's default, which template1 may
    // refuse. The generated name has only lower-case letters, digits and underscores, so it needs
    // no quoting.
    adminExec("CREATE DATABASE " + name_ + " ENCODING 'UTF8' TEMPLATE template0");
    url_ = withDatabase(adminUrl(), name_);
}

PgTestDatabase::~PgTestDatabase()
{
    try {
        // FORCE ends sessions still open on the database; without it DROP DATABASE fails while
        // anyone is connected.
        adminExec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
        // The run's server is thrown away anyway.
    }
}

//------------------------------------------------------------------------------

std::string appServerPath()
{
    const char* env = std::getenv("KLV_APPSERVER");
    // An empty KLV_APPSERVER counts as unset. The variable is read at each call, so a change
    // applies to the next process started.
    return env && *env ? env : KLV_APPSERVER_BINARY;
}

int runAppServer(const std::vector<std::string>& args, const std::string& logPath, std::string* output)
{
    if (!output)
        return waitExit(spawn(args, -1, logPath));
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        fail("pipe: " + std::string(std::strerror(errno)));
    const int pid = spawn(args, out[1], logPath);
    // The parent must give up its own write end, or the read loop below would never see end of
    // file.
    close(out[1]);
    output->clear();
    char chunk[4096];
    ssize_t n;
    // The output is drained before waiting for the exit: a child that fills the pipe blocks until
    // someone reads, so waiting first could deadlock. An interrupted read goes round again without
    // appending.
    while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output->append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    return waitExit(pid);
}

namespace {

// The CA and the server certificate of a secure run, made once, and where its key file goes.
struct SecureRun {
    // `dir` is declared before `ca` because members are built in that order and the CA needs the
    // folder's path.
    SecureRun() : ca(dir.path())
    {
        certificate = ca.issue("server");
        link = {ca.certificateFile(), dir.path() + "/operador.key"};
        // Set in this process, so code that reads the environment later and children started from
        // now on see both paths. The key file itself is first written by launch().
        setenv("KLV_TEST_CA_FILE", link.caFile.c_str(), 1);
        setenv("KLV_TEST_KEY_FILE", link.keyFile.c_str(), 1);
    }
    TempDir dir;
    TestCa ca;
    IssuedCertificate certificate;
    SecureLink link;
};

const SecureRun* secureRun()
{
    // Built on the first call and kept until the process exits, so KLV_TEST_SECURE_LINK is looked
    // at once and later changes have no effect. Only the exact value "1" turns the secure run on.
    static const std::unique_ptr<SecureRun> run = [] {
        const char* on = std::getenv("KLV_TEST_SECURE_LINK");
        return on && std::string(on) == "1" ? std::make_unique<SecureRun>() : nullptr;
    }();
    return run.get();
}

const IssuedCertificate& secureCertificate()
{
    // Call this only in a secure run: in a plain run secureRun() is null.
    return secureRun()->certificate;
}

// Only its owner may read it, as the desktop requires of a key file.
void writeKeyFile(const std::string& path, const std::string& key)
{
    // O_TRUNC replaces the key of the server started before. The 0600 mode applies when the file
    // is created; an existing file keeps the mode it has.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("gravar " + path + ": " + std::strerror(errno));
    const std::string line = key + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written)
        fail("gravar " + path);
}

}  // namespace

// The first call in a secure run creates the CA and sets the environment variables. The pointer
// stays valid until the process's statics are destroyed.
const SecureLink* secureLink()
{
    const SecureRun* run = secureRun();
    return run ? &run->link : nullptr;
}

std::unique_ptr<AppServerProcess> AppServerProcess::start(Backend backend, AppServerOptions options)
{
    std::unique_ptr<AppServerProcess> p(new AppServerProcess);
    // PostgreSQL runs need the folder too, for the log file. If a later step throws, `p` cleans up
    // on the way out: it stops a started server, drops the database and removes the folder.
    p->dir_ = std::make_unique<TempDir>();
    if (backend == Backend::Sqlite) {
        p->database_ = "sqlite:" + p->dir_->path() + "/klv.db";
    } else {
        p->pg_ = std::make_unique<PgTestDatabase>();
        p->database_ = p->pg_->url();
    }
    p->launch(options);
    return p;
}

std::unique_ptr<AppServerProcess> AppServerProcess::startOn(const std::string& databaseSpec, AppServerOptions options)
{
    std::unique_ptr<AppServerProcess> p(new AppServerProcess);
    p->dir_ = std::make_unique<TempDir>();
    // `pg_` stays empty here, so the given database is left in place when this object ends.
    p->database_ = databaseSpec;
    p->launch(options);
    return p;
}

void AppServerProcess::launch(const AppServerOptions& options)
{
    // Set before the first command because the commands append their stderr here and log() reads
    // it for the failure messages.
    logPath_ = dir_->path() + "/appserver.log";
    if (runAppServer({"migrate", "--db", database_}, logPath_) != 0)
        fail("klv-appserver migrate falhou:\n" + log());
    if (options.seedDemo && runAppServer({"seed-demo", "--db", database_}, logPath_) != 0)
        fail("klv-appserver seed-demo falhou:\n" + log());
    // Kept in the object, together with the TLS arguments added below, so that restart() serves
    // with the same options.
    options_ = options;
    if (const SecureLink* secure = secureLink()) {
        const std::vector<std::string> tls = secureCertificate().serveArgs();
        options_.extraArgs.insert(options_.extraArgs.end(), tls.begin(), tls.end());
        // The operator is added to the migrated database before the server starts. startOn() can
        // put several servers on one database, and the suffix gives each launch its own operator
        // name.
        writeKeyFile(secure->keyFile, addOperator("desktop " + uniqueSuffix()));
    }
    // Port 0 lets the system pick a free port, so parallel tests do not compete for a fixed
    // number.
    serve(0);
}

// Starts the serve child and returns once it has announced its port. Both launch() and restart()
// end here; neither migration nor seeding is repeated at this point.
void AppServerProcess::serve(int port)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        fail("pipe: " + std::string(std::strerror(errno)));
    std::vector<std::string> args = {"serve",
                                     "--db",
                                     database_,
                                     "--listen",
                                     options_.listenHost + ":" + std::to_string(port),
                                     "--threads",
                                     std::to_string(options_.threads)};
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    pid_ = spawn(args, out[1], logPath_);
    close(out[1]);
    // Wait for "listening HOST:PORT" on stdout.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out[0], POLLIN, 0};
        // Waiting in steps of 200 ms lets the loop check the 30-second deadline even when the
        // server prints nothing. An interrupted poll also just goes round again.
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        // End of file here means the child closed its stdout, normally by exiting early, so there
        // is no point in waiting for the deadline.
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    // Nothing is read from the server's stdout after the announcement; its later messages reach
    // the test through stderr and the log file.
    close(out[0]);
    const auto colon = text.rfind(':', text.find('\n'));
    if (text.rfind("listening ", 0) != 0 || colon == std::string::npos) {
        // The child is already recorded in `pid_`, so it is stopped first; the log is then read
        // after it has ended.
        stop();
        fail("klv-appserver não informou a porta:\n" + log());
    }
    port_ = std::stoi(text.substr(colon + 1));
}

void AppServerProcess::restart()
{
    stop();
    // stop() has waited for the old process to end, so its listening socket is gone before the new
    // one asks for the same port. Clients can keep the port they know, but their open connections
    // are lost.
    serve(port_);
}

void AppServerProcess::suspend() const
{
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
        fail("SIGSTOP: o servidor não está em execução");
    // The signal stops each thread as it next runs: wait until none is left running.
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    // At most 1000 rounds with 5 ms sleeps, so about five seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
        bool allStopped = true;
        for (const auto& task : fs::directory_iterator(tasks)) {
            const std::string stat = readFile(task.path().string() + "/stat");
            // The stat line reads "4242 (klv-appserver) S 1 ...". The thread name may itself
            // contain spaces or parentheses, so the state letter is found two places after the
            // last ')'. 'T' is stopped and 't' is stopped by a tracer; an empty or cut line counts
            // as not stopped and is tried again.
            const auto state = stat.rfind(')');
            if (state == std::string::npos || state + 2 >= stat.size() ||
                (stat[state + 2] != 'T' && stat[state + 2] != 't'))
                allStopped = false;
        }
        if (allStopped)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fail("o servidor não parou com SIGSTOP");
}

void AppServerProcess::resume() const
{
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

AppServerProcess::~AppServerProcess()
{
    // Runs before the members are destroyed, so the server is down before its database is dropped
    // and its folder removed.
    stop();
}

void AppServerProcess::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Gives the server 100 rounds of 50 ms, about five seconds, to end by itself. A server paused
    // by suspend() keeps SIGTERM pending, so it uses up this wait and is ended by SIGKILL, which
    // also works on a stopped process.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the pid may be given to another process, so it is forgotten here and
            // never signalled again.
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitExit(pid_);
    pid_ = -1;
}

int AppServerProcess::awaitExit(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // The child is checked at least once, even with a zero limit. With no child recorded, the
    // result is -1 as well.
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is now reaped, so stop() becomes a no-op. The port and options remain, and
            // restart() can still bring the server back.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool AppServerProcess::running() const
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child has not ended. A suspended server counts as
    // running, since stops are not reported without WUNTRACED.
    return waitpid(pid_, &status, WNOHANG) == 0;
}

std::string AppServerProcess::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string AppServerProcess::sqlitePath() const
{
    // The 7 is the length of "sqlite:", so "sqlite:/tmp/x/klv.db" gives "/tmp/x/klv.db".
    return database_.rfind("sqlite:", 0) == 0 ? database_.substr(7) : std::string();
}

std::string AppServerProcess::log() const
{
    return readFile(logPath_);
}

// Runs a second klv-appserver process on the same database, whether or not the server is up. Its
// stderr goes to the server's log, so log() shows both.
int AppServerProcess::runCommand(const std::vector<std::string>& args, std::string* output) const
{
    std::vector<std::string> all = args;
    all.push_back("--db");
    all.push_back(database_);
    return runAppServer(all, logPath_, output);
}

std::string AppServerProcess::addOperator(const std::string& name, const std::string& role) const
{
    std::string out;
    if (runCommand({"operator", "add", name, "--role", role}, &out) != 0)
        fail("klv-appserver operator add falhou:\n" + log());
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    // Trailing newlines are gone by now, so the last newline left precedes the key: "added\nKEY\n"
    // gives "KEY". With a single line, rfind returns npos, and npos + 1 wraps to 0, which takes
    // the whole text.
    return out.substr(out.rfind('\n') + 1);
}

void AppServerProcess::setParamOrcaEven(const std::string& value) const
{
    // The command has exited with 0 by the time this returns, so the next call can count on the
    // new value.
    if (runCommand({"set-param", "IDETAPENDCLIINF", value}) != 0)
        fail("klv-appserver set-param falhou:\n" + log());
}

//------------------------------------------------------------------------------

namespace wire {

int connectLoopback(int port)
{
    // SOCK_CLOEXEC keeps the socket out of servers started later; an inherited copy would hold the
    // connection open after the test closes its own.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket: " + std::string(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        // The message is taken before close(), which may change errno.
        const std::string e = std::strerror(errno);
        close(fd);
        fail("conectar a 127.0.0.1:" + std::to_string(port) + ": " + e);
    }
    setTimeouts(fd);
    return fd;
}

std::string requestText(std::string_view method, std::string_view target, std::string_view body,
                        std::string_view contentType, bool keepAlive, std::string_view authorization,
                        std::string_view extraHeaders)
{
    std::string r;
    r.reserve(body.size() + 200);
    r.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    if (!authorization.empty())
        r.append("Authorization: ").append(authorization).append("\r\n");
    // Pasted in as given, so each field must bring its own "\r\n"; a missing one would join it to
    // the next field.
    r.append(extraHeaders);
    // A POST with no body still states "Content-Length: 0", so the server knows where the request
    // ends.
    if (!body.empty() || method == "POST") {
        r.append("Content-Type: ").append(contentType).append("\r\n");
        r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    r.append(keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    r.append(body);
    return r;
}

// Reads exactly one reply. Bytes past its end stay in `buffer` for the next call, so a caller that
// reuses the connection must pass the same buffer again. `keepAlive` is output only: it tells
// whether the connection can carry another request.
HttpReply readReply(const std::function<bool(std::string&)>& receiveMore, std::string& buffer, bool& keepAlive)
{
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!receiveMore(buffer))
            fail("conexão fechada antes da resposta HTTP");
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    HttpReply reply;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12)
        fail("linha de status inválida: " + line);
    // In "HTTP/1.1 200 OK" the version fills positions 0 to 7, so the code is the three characters
    // from 9. The length check above guarantees they exist.
    reply.status = std::stoi(line.substr(9, 3));
    std::optional<std::size_t> length;
    // HTTP/1.1 keeps the connection open unless told otherwise, and HTTP/1.0 closes it. A
    // Connection field below overrides this default.
    keepAlive = line.rfind("HTTP/1.1", 0) == 0;
    while (std::getline(lines, line)) {
        // getline splits at '\n' and leaves the '\r' of the line end, which would otherwise stick
        // to the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length")
            length = std::stoul(value);
        else if (name == "content-type")
            reply.contentType = value;
        else if (name == "connection")
            keepAlive = lower(value) != "close";
    }
    if (length) {
        while (buffer.size() < *length)
            if (!receiveMore(buffer))
                fail("conexão fechada no meio da resposta HTTP");
        reply.body = buffer.substr(0, *length);
        buffer.erase(0, *length);
    } else {
        // Without a length, the end of the stream marks the end of the body, so the connection
        // cannot be used again.
        while (receiveMore(buffer)) {}
        reply.body = std::move(buffer);
        buffer.clear();
        keepAlive = false;
    }
    return reply;
}

std::string rpcBody(std::string_view method, json::array params)
{
    klv::data::rpc::Request req;
    // A fixed id is enough, because each HTTP request carries one call and its reply is read
    // before the next is sent.
    req.id = 1;
    req.method = std::string(method);
    req.params = std::move(params);
    return klv::data::rpc::serialize(req);
}

klv::data::rpc::Reply rpcReply(const HttpReply& answer)
{
    // Checked before parsing, so an error page ends up as readable text in the exception instead
    // of a JSON parse failure.
    if (answer.status != 200)
        fail("HTTP " + std::to_string(answer.status) + ": " + answer.body);
    return klv::data::rpc::parseReply(answer.body);
}

}  // namespace wire

HttpReply httpRequest(int port, std::string_view method, std::string_view target, std::string_view body,
                      std::string_view contentType, std::string_view authorization, std::string_view extraHeaders)
{
    const int fd = wire::connectLoopback(port);
    try {
        // Asks for "Connection: close", as the socket serves this one request. The descriptor is a
        // plain int with no owner, so both the normal and the failing path close it.
        sendAll(fd, wire::requestText(method, target, body, contentType, false, authorization, extraHeaders));
        std::string buffer;
        bool keepAlive = false;
        HttpReply r = wire::readReply([fd](std::string& b) { return receiveMore(fd, b); }, buffer, keepAlive);
        close(fd);
        return r;
    } catch (...) {
        close(fd);
        throw;
    }
}

HttpConnection::HttpConnection(int port) : fd_(wire::connectLoopback(port))
{
}

HttpConnection::~HttpConnection()
{
    if (fd_ >= 0)
        close(fd_);
}

HttpReply HttpConnection::request(std::string_view method, std::string_view target, std::string_view body,
                                  std::string_view contentType)
{
    if (fd_ < 0)
        fail("conexão HTTP já fechada");
    bool keepAlive = true;
    try {
        sendAll(fd_, wire::requestText(method, target, body, contentType, true, authorization_));
        HttpReply r = wire::readReply([this](std::string& b) { return receiveMore(fd_, b); }, buffer_, keepAlive);
        // There is no automatic reconnect: after the server closes, isOpen() is false and the next
        // request throws.
        if (!keepAlive) {
            close(fd_);
            fd_ = -1;
        }
        return r;
    } catch (...) {
        // After a failure part of a reply may still be on its way, and the next request would take
        // it for its own answer. The connection is therefore given up rather than reused.
        close(fd_);
        fd_ = -1;
        throw;
    }
}

klv::data::rpc::Reply rpcCall(int port, std::string_view method, json::array params, std::string_view serverObject,
                              std::string_view key)
{
    // An empty key sends no Authorization field. The temporary strings passed as views live until
    // the whole call has finished.
    return wire::rpcReply(httpRequest(port, "POST", "/rpc/" + std::string(serverObject),
                                      wire::rpcBody(method, std::move(params)), "application/json",
                                      key.empty() ? std::string() : "Bearer " + std::string(key)));
}

klv::data::rpc::Reply rpcCall(HttpConnection& connection, std::string_view method, json::array params,
                              std::string_view serverObject)
{
    // No key is passed here: the request carries what setBearer() stored in the connection, if
    // anything.
    return wire::rpcReply(
        connection.request("POST", "/rpc/" + std::string(serverObject), wire::rpcBody(method, std::move(params))));
}

}  // namespace klv::testsupport
