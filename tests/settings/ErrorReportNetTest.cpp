// The error report on the wire, against a real listening socket on the
// loopback interface, sent from its worker thread; and hives saved from two
// threads at once.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "app/UExceptions.h"
#include "engine/CodePage.h"
#include "settings/SettingsTestSupport.h"
#include "support/LoopbackServer.h"

namespace poloha {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::ClosedPort;
using test::TLoopbackServer;

// Sends error reports over loopback TCP and checks the bytes that arrive, or the messages, rows
// and stored exception left behind when sending fails. A test puts server and proxy values into a
// hive with Settings, adds rows, and calls SendAndWait, which starts the report's worker and
// bounds the wait for it. Outcomes are read after that join; the message list, filled from the
// worker, is guarded by a mutex. TBlackhole provides a port where a connect hangs, for the timeout
// and cancel tests. The last test uses no network: two threads save into one hive.
class ReportOnTheWire : public ::testing::Test {
protected:
    ReportOnTheWire() {
        report.HivePath = hive;
        report.ReportFile = dir / "error-reports.txt";
        report.ConnectTimeout = 2s;
        report.SendTimeout = 2s;
        // The report calls this from its worker while the test thread may call Messages, so both
        // sides take the mutex.
        report.ShowMessage = [this](const std::string& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
        };
    }

    void Settings(const std::string& server, bool proxyKey, std::optional<std::uint32_t> proxyEnable,
                  const std::string& proxyServer = "") {
        TRegistry reg(hive);
        reg.OpenKey(kReportKey, true);
        reg.WriteString("ReportServer", server);
        reg.WriteString("ReportRecipient", "poloha@example.cz");
        reg.WriteString("ReportSender", "poloha@example.cz");
        if (proxyKey) {
            reg.OpenKey(kInternetSettingsKey, true);
            // An empty proxyEnable leaves the value out of the hive altogether, which is a
            // different case from writing 0: the missing-settings test depends on it.
            if (proxyEnable) reg.WriteInteger("ProxyEnable", static_cast<std::int32_t>(*proxyEnable));
            reg.WriteString("ProxyServer", proxyServer);
        }
        reg.CloseKey();
    }

    // Starts the worker and waits for it; a run that does not end within
    // limit is a hang, and the test program stops there.
    void SendAndWait(std::chrono::seconds limit = 20s) {
        ASSERT_TRUE(report.SendThread.Start());
        auto done = std::async(std::launch::async, [this] { report.SendThread.Join(); });
        if (done.wait_for(limit) != std::future_status::ready) {
            std::fprintf(stderr, "the report's worker hangs\n");
            std::_Exit(1);
        }
    }

    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }

    // Declared before hive, whose initializer uses it, and before report, so the folder is removed
    // after both are gone.
    test::TTempDir dir;
    std::filesystem::path hive = dir / "registry.hive";
    std::mutex mutex;
    std::vector<std::string> messages;
    // Being the last member it is destroyed first, while the mutex and the list that its
    // ShowMessage callback uses still exist.
    TErrorReport report{"Poloha Velmira"};
};

// "Dělení nulou" and "Práh 2" in ISO-8859-2.
const std::string kBody =
    "&TO=poloha@example.cz&SUBJECT=Chyba+aplikace+Poloha+Velmira&From=poloha@example.cz&Dopis=\r\n"
    "Chyba:+D\xec"
    "len\xed"
    "+nulou\r\n"
    "Krok:+Pr\xe1"
    "h+2\r";

TEST_F(ReportOnTheWire, DirectRequestCarriesTheExactBytes) {
    // Counted in ISO-8859-2 bytes: 89 up to and including "Dopis=", 2 for the line break, 19 for
    // the first row, 2 more for a break, 12 for the second row and 1 for the final carriage
    // return, 125 in all.
    ASSERT_EQ(kBody.size(), 125u);
    TLoopbackServer server;
    Settings("127.0.0.1", true, 0u);
    report.DirectPort = server.Port();
    report.AddRow("Chyba", "Dělení nulou");
    report.AddRow("Krok", "Práh 2");
    // Called before the worker starts, so it must not block: nothing has been sent yet that could
    // arrive.
    server.ReceiveOne();
    SendAndWait();
    // The line break after the body is not part of the declared length: 125 bytes are announced
    // and 127 follow the blank line.
    EXPECT_EQ(server.Received(),
              "POST /cgi-bin/pl/mailer.new.cgi HTTP/1.0\r\n"
              "Accept: text/html\r\n"
              "Content-Type: text/plain; charset=\"iso-8859-2\"\r\n"
              "Content-length: 125\r\n"
              "\r\n" +
                  kBody + "\r\n");
    EXPECT_TRUE(report.Rows().empty());
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(report.SendThread.Error());
    // The copy on disk keeps the texts in UTF-8 with plain newlines; the conversion to ISO-8859-2
    // and the form encoding apply to the wire alone.
    EXPECT_THAT(test::ReadBytes(report.ReportFile), HasSubstr("Chyba: Dělení nulou\nKrok: Práh 2\n\n"));
    EXPECT_FALSE(report.SendThread.Start());  // it runs once
}

TEST_F(ReportOnTheWire, ProxyRequestCarriesTheAbsoluteAddressAndHost) {
    TLoopbackServer proxy;
    // A "ProxyEnable" of 7 shows that a nonzero value other than 1 turns the proxy on too. The
    // connection goes to the proxy's address, while the server's name appears just in the request
    // line and the "Host" line.
    Settings("reports.example.cz", true, 7u, "127.0.0.1:" + proxy.Port());
    report.AddRow("Chyba", "Dělení nulou");
    report.AddRow("Krok", "Práh 2");
    proxy.ReceiveOne();
    SendAndWait();
    EXPECT_EQ(proxy.Received(),
              "POST http://reports.example.cz/cgi-bin/pl/mailer.new.cgi HTTP/1.0\r\n"
              "Accept: text/html\r\n"
              "Content-Type: text/plain; charset=\"iso-8859-2\"\r\n"
              "Content-length: 125\r\n"
              "Host: reports.example.cz\r\n"
              "\r\n" +
                  kBody + "\r\n");
    EXPECT_TRUE(report.Rows().empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ReportOnTheWire, WithoutRowsTheBodyEndsWithCarriageReturn) {
    TLoopbackServer server;
    Settings("127.0.0.1", true, 0u);
    report.DirectPort = server.Port();
    server.ReceiveOne();
    SendAndWait();
    // Each row would bring its own "\r\n" in front of it; with no rows the closing "\r" directly
    // follows "Dopis=", which makes 90 bytes.
    const std::string body = "&TO=poloha@example.cz&SUBJECT=Chyba+aplikace+Poloha+Velmira&From=poloha@example.cz&Dopis=\r";
    EXPECT_THAT(server.Received(), ::testing::EndsWith("Content-length: " + std::to_string(body.size()) +
                                                       "\r\n\r\n" + body + "\r\n"));
}

// The body as a gateway that decodes forms reads it: fields split at "&" (and,
// as some gateways also do, at ";"), name and value at the first "=", "+" a
// blank, "%XX" a byte; the bytes then read as ISO-8859-2.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body, const std::string& separators) {
    const auto decode = [](const std::string& text) {
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                // The bound i + 2 < size guarantees that both digits exist; a "%" without two hex
                // digits is kept as it is. The casts matter because isxdigit is undefined for
                // negative char values, which ISO-8859-2 letters can be.
                bytes.push_back(' ');
            } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                // Steps over the two digits so that decoded output is not scanned again: "%2541"
                // gives "%" and then the plain characters "41", not "A".
                i += 2;
            } else {
                bytes.push_back(text[i]);
            }
        }
        return Latin2ToUtf8(bytes);
    };
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find_first_of(separators, start);
        if (end == std::string::npos) end = body.size();
        const std::string field = body.substr(start, end - start);
        if (!field.empty()) {
            const std::size_t eq = field.find('=');
            // A field without "=" gets its whole text as the name and an empty value, since
            // substr(0, npos) takes everything.
            fields.emplace_back(decode(field.substr(0, eq)), eq == std::string::npos ? "" : decode(field.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

TEST_F(ReportOnTheWire, GatewayDecodesExactlyTheFieldsAndTextsMeant) {
    TLoopbackServer server;
    Settings("127.0.0.1:" + server.Port(), true, 0u);
    report.DirectPort = ClosedPort();  // the port named in "ReportServer" counts
    // The three rows try to break out of the text: "&CC=" would add a field, ";" and "=" would
    // split one, "%41" would decode to "A", and a line break followed by "Dopis=" imitates a
    // second body field.
    report.AddRow("Chyba", "Dělení nulou&CC=x@y.cz");
    report.AddRow("Výraz", "a=b; 5% + 3 %41");
    report.AddRow("Řádky", "první\r\nDopis=druhá");
    server.ReceiveOne();
    SendAndWait();
    const std::string received = server.Received();
    const std::size_t head = received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    // Cuts off the 4 bytes of the blank line in front and the 2 bytes of the line break behind.
    // With head at 10 and a body of 5 the request has 21 bytes, and 21 - 10 - 6 gives 5.
    const std::string body = received.substr(head + 4, received.size() - head - 6);
    EXPECT_THAT(received, HasSubstr("Content-length: " + std::to_string(body.size()) + "\r\n"));
    for (const std::string separators : {"&", "&;"}) {
        SCOPED_TRACE(separators);
        using Field = std::pair<std::string, std::string>;
        // ElementsAre fixes the number and order of the fields as well as their texts, so one
        // extra field smuggled in by a row fails the test.
        EXPECT_THAT(DecodeForm(body, separators),
                    ::testing::ElementsAre(Field{"TO", "poloha@example.cz"}, Field{"SUBJECT", "Chyba aplikace Poloha Velmira"},
                                           Field{"From", "poloha@example.cz"},
                                           Field{"Dopis", "\r\nChyba: Dělení nulou&CC=x@y.cz\r\n"
                                                          "Výraz: a=b; 5% + 3 %41\r\n"
                                                          "Řádky: první\r\nDopis=druhá\r"}));
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ReportOnTheWire, ServerNameThatCannotBeUsedIsRefusedAndNothingIsSent) {
    TLoopbackServer server;
    // Copied unchanged into a request, the line break in this name would begin a header line of
    // its own.
    Settings("127.0.0.1\r\nX-Injected: 1", true, 0u);
    report.DirectPort = server.Port();
    report.AddRow("Chyba", "x");
    SendAndWait();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_THAT(Messages()[0], HasSubstr("nebylo odesláno"));
    EXPECT_THAT(Messages()[0], HasSubstr("\"127.0.0.1\\x0D\\x0AX-Injected: 1\""));
    EXPECT_THAT(Messages()[0], HasSubstr(report.ReportFile.string()));  // the report is in the file
    EXPECT_FALSE(server.Pending());  // nobody connected
    // The refusal reaches the user as a message; it does not leave the worker as an exception,
    // unlike the missing proxy settings further down.
    EXPECT_FALSE(report.SendThread.Error());
    EXPECT_TRUE(report.Rows().empty());
}

TEST_F(ReportOnTheWire, RefusedConnectionIsToldAndTheRowsGo) {
    Settings("127.0.0.1", true, 0u);
    report.DirectPort = ClosedPort();
    report.AddRow("Chyba", "x");
    SendAndWait();
    EXPECT_THAT(Messages(), ::testing::ElementsAre("Nepodařilo se připojit k serveru"));
    // A failed connect still clears the rows.
    EXPECT_TRUE(report.Rows().empty());
}

TEST_F(ReportOnTheWire, ProxyServerWithoutColonFailsToConnect) {
    TLoopbackServer proxy;
    Settings("reports.example.cz", true, 1u, "127.0.0.1");  // host and port both "127.0.0.1"
    report.AddRow("Chyba", "x");
    SendAndWait();
    EXPECT_THAT(Messages(), ::testing::ElementsAre("Nepodařilo se připojit k serveru"));
    EXPECT_TRUE(report.Rows().empty());
    EXPECT_FALSE(proxy.Pending());
}

TEST_F(ReportOnTheWire, MissingProxySettingsSendNothingAndKeepTheRows) {
    struct Row {
        const char* what;
        bool key;
        std::optional<std::uint32_t> enable;
        const char* error;
    };
    for (const Row& r : {Row{"no key", false, std::nullopt, "Failed to get data for 'ProxyEnable'"},
                         Row{"no ProxyEnable", true, std::nullopt, "Failed to get data for 'ProxyEnable'"}}) {
        SCOPED_TRACE(r.what);
        test::TTempDir d;
        // A new report per case is needed because its worker can be started just once.
        TErrorReport rep("Poloha Velmira");
        rep.HivePath = d / "registry.hive";
        rep.ReportFile = d / "error-reports.txt";
        std::atomic<int> told{0};
        rep.ShowMessage = [&](const std::string&) { ++told; };
        TLoopbackServer server;
        rep.DirectPort = server.Port();
        // Settings writes to the fixture's hive path, so that path is pointed at this case's own
        // hive first.
        hive = rep.HivePath;
        Settings("127.0.0.1", r.key, r.enable);
        rep.AddRow("Chyba", "x");
        ASSERT_TRUE(rep.SendThread.Start());
        rep.SendThread.Join();
        ASSERT_TRUE(rep.SendThread.Error());
        try {
            // The exception was caught on the worker and stored; rethrowing it here lets the type
            // be checked. Another type would pass the handler by and fail the test.
            std::rethrow_exception(rep.SendThread.Error());
        } catch (const ERegistryError& e) {
            EXPECT_STREQ(e.what(), r.error);
        }
        EXPECT_EQ(told.load(), 0);
        EXPECT_EQ(rep.Rows().size(), 1u);
        EXPECT_FALSE(server.Pending());  // nobody connected
    }
}

TEST_F(ReportOnTheWire, ServerThatNeverReadsDoesNotHoldTheWorker) {
    TLoopbackServer server;
    Settings("127.0.0.1", true, 0u);
    report.DirectPort = server.Port();
    report.SendTimeout = 300ms;
    // 16 << 20 is 16,777,216 bytes, so the send blocks until SendTimeout of 300 ms runs out. The
    // lower bound on the elapsed time below proves that the test really reached this state.
    report.AddRow("Velký", std::string(16 << 20, 'x'));  // far more than the socket buffers hold
    server.AcceptAndIgnore(4096);
    const auto start = std::chrono::steady_clock::now();
    SendAndWait();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // it did wait for the send
    EXPECT_TRUE(report.Rows().empty());
    EXPECT_TRUE(Messages().empty());  // errors while sending are not reported
}

// A listening socket whose queue is full answers no further SYN: a connect to
// it neither succeeds nor fails until the client gives up.
class TBlackhole {
public:
    // Opens up to 16 non-blocking connections and polls each for at most 200 ms. A socket becomes
    // writable once its connect has finished, so a poll that returns 0 means the handshake is
    // stuck and the queue is full. If all 16 finish, full_ stays false and the tests that need the
    // hole skip themselves.
    TBlackhole() : server_(0) {
        for (int i = 0; i < 16; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(server_.PortNumber()));
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // The sockets are held open until the destructor, because closing them could free
            // places in the queue.
            fillers_.push_back(c);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) {
                full_ = true;
                break;
            }
        }
    }
    ~TBlackhole() {
        for (int c : fillers_) ::close(c);
    }
    bool Full() const { return full_; }
    std::string Port() const { return server_.Port(); }

private:
    TLoopbackServer server_;
    std::vector<int> fillers_;
    bool full_ = false;
};

TEST_F(ReportOnTheWire, ServerThatNeverAnswersIsGivenUpAfterTheTimeout) {
    TBlackhole hole;
    if (!hole.Full()) GTEST_SKIP() << "this kernel answers connects beyond the listen queue";
    Settings("127.0.0.1", true, 0u);
    report.DirectPort = hole.Port();
    report.ConnectTimeout = 300ms;
    report.AddRow("Chyba", "x");
    const auto start = std::chrono::steady_clock::now();
    SendAndWait();
    // The lower bound tells a connect that ran into its timeout from one refused at once; both
    // produce the same message.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_THAT(Messages(), ::testing::ElementsAre("Nepodařilo se připojit k serveru"));
    EXPECT_TRUE(report.Rows().empty());
}

TEST_F(ReportOnTheWire, ClosingTheReportEndsAConnectInProgress) {
    TBlackhole hole;
    if (!hole.Full()) GTEST_SKIP() << "this kernel answers connects beyond the listen queue";
    Settings("127.0.0.1", true, 0u);
    std::atomic<int> told{0};
    // The report lives inside the task so that its destructor runs there, where a hang can be
    // detected from outside.
    auto done = std::async(std::launch::async, [&] {
        TErrorReport rep("Poloha Velmira");
        rep.HivePath = hive;
        rep.ReportFile = dir / "error-reports.txt";
        rep.DirectPort = hole.Port();
        // Far longer than the 20 s allowed below, so finishing in time shows that the destruction
        // ended the connect and not the timeout.
        rep.ConnectTimeout = 10min;
        rep.ShowMessage = [&](const std::string&) { ++told; };
        rep.AddRow("Chyba", "x");
        rep.SendThread.Start();
        // Gives the worker time to get into its connect before the report goes out of scope.
        std::this_thread::sleep_for(200ms);
    });  // the report is destroyed while its worker waits for the server
    if (done.wait_for(20s) != std::future_status::ready) {
        std::fprintf(stderr, "destroying the report hangs\n");
        std::_Exit(1);
    }
    EXPECT_EQ(told.load(), 0);  // a cancelled send tells nobody
}

// Threads of one process saving into one hive exclude each other as two
// processes do.
TEST(HiveThreads, TwoThreadsSavingAtOnceLoseNothing) {
    test::TTempDir dir;
    const std::filesystem::path hive = dir / "registry.hive";
    constexpr int kRounds = 60;
    std::atomic<int> damaged{0}, failed{0};
    const auto writer = [&](int id) {
        for (int i = 0; i < kRounds; ++i) {
            // A new accessor in each round makes every round a complete read, change and save,
            // which is where two writers could overwrite each other.
            TRegistry reg(hive);
            try {
                reg.OpenKey("\\Shared", true);
                reg.WriteInteger("T" + std::to_string(id) + "_" + std::to_string(i), i);
                reg.CloseKey();
            } catch (const ERegistryError&) {
                ++failed;
            }
            if (reg.Damage()) ++damaged;
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("\\Shared", false));
    // Both threads used names of their own, T1_0 to T1_59 and T2_0 to T2_59, so 120 values must be
    // there. A lost one makes ReadInteger throw.
    for (int id = 1; id <= 2; ++id)
        for (int i = 0; i < kRounds; ++i) EXPECT_EQ(reg.ReadInteger("T" + std::to_string(id) + "_" + std::to_string(i)), i);
}

}  // namespace
}  // namespace poloha
