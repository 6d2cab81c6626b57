// The error report without the network: body, request, proxy text, report
// file, and the runs that end before connecting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/UExceptions.h"
#include "settings/SettingsTestSupport.h"

namespace poloha {
namespace {

using test::ReadBytes;
using test::WriteBytes;
using ::testing::HasSubstr;

// Checks the parts from which an error report is made and the runs that stop before a connection.
// Rows and addresses go through BuildReportBody into form-encoded ISO-8859-2 text,
// BuildReportRequest puts the header lines around it, and the splitting functions take host and
// port from the configured names. ReportFileEntry formats the same rows for the local file. The
// Report fixture then calls SendReport directly, on the test's own thread, and examines messages,
// rows and file after it returns.
const TReportConfig kConfig{"reports.example.cz", "poloha@example.cz", "poloha@example.cz"};

TEST(ReportBody, OneRowWithBlanksAndCzechLetters) {
    // The blank becomes "+", while "ě" and "í" are sent as the raw bytes EC and ED, not as "%"
    // escapes. The server's name has no place in the body.
    const std::string body = BuildReportBody(kConfig, "Poloha", {{"Chyba", "Dělení nulou"}});
    EXPECT_EQ(body,
              "&TO=poloha@example.cz&SUBJECT=Chyba+aplikace+Poloha&From=poloha@example.cz&Dopis=\r\n"
              "Chyba:+D\xec"
              "len\xed"
              "+nulou\r");
}

TEST(ReportBody, WithoutRowsEndsWithCarriageReturn) {
    EXPECT_EQ(BuildReportBody({"s", "a@b", "c@d"}, "Poloha Velmira", {}),
              "&TO=a@b&SUBJECT=Chyba+aplikace+Poloha+Velmira&From=c@d&Dopis=\r");
}

// A text can start neither a field of the form nor a header line of the mail;
// everything else, Czech letters and the structure of the body, is sent as
// before.
TEST(ReportBody, TextsAreFormEncoded) {
    const std::string body =
        BuildReportBody({"s", "a@b&CC=x@y.cz", "c@d\r\nBcc: x@y.cz"}, "T=1;2",
                        {{"x", "1+1 & y=z 100% ;"}, {"Řádky", "a\r\nb\t€\x7f"}, {"Kód", "\xc2\x85"}});
    // "+" and "%" in a text must be escaped themselves, or a decoder would read them as a blank
    // and an escape. "€" has no ISO-8859-2 byte and becomes "?"; U+0085 is a control character
    // there and is sent as "%85". The literals are split after \xe1 and \xf3 because a following
    // "d" would count as another hex digit.
    EXPECT_EQ(body,
              "&TO=a@b%26CC%3Dx@y.cz&SUBJECT=Chyba+aplikace+T%3D1%3B2&From=c@d%0D%0ABcc:+x@y.cz&Dopis=\r\n"
              "x:+1%2B1+%26+y%3Dz+100%25+%3B\r\n"
              "\xd8\xe1"
              "dky:+a%0D%0Ab%09?%7F\r\n"
              "K\xf3"
              "d:+%85\r");
}

TEST(ReportServer, NamesThatCanAndCannotBeUsed) {
    // Covers the edges that must pass: a trailing dot, an underscore, the highest port 65535, and
    // IPv6 addresses, whose brackets keep their colons apart from the one before the port.
    for (const char* good : {"reports.example.cz", "reports.example.cz.", "127.0.0.1", "localhost:8080", "a-b_c.cz:1",
                             "[::1]", "[2001:db8::1]:65535", "x.cz:65535"})
        EXPECT_EQ(ReportServerFault(good), "") << good;
    // The ports 0 and 65536 lie just outside the accepted range, and "a:" names none. An IPv6
    // address without its closing bracket or with text right after it is refused too.
    for (const char* bad : {"", "reports.example.cz\r\nX-Evil: 1", "a b", "a\tb", "škola.cz", "a..b", ".a", "-a.cz",
                            "a-.cz", "a/b", "a@b", "a:", "a:0", "a:65536", "a:80x", "a:123456", "[::1", "[zz]",
                            "[::1]x", "a:80:90", "http://a"}) {
        const std::string fault = ReportServerFault(bad);
        EXPECT_THAT(fault, HasSubstr("nelze použít")) << bad;
        EXPECT_EQ(fault.find_first_of("\r\n"), std::string::npos) << bad;  // shown escaped
        // The request builder makes the check itself, so a caller that skipped ReportServerFault
        // still cannot get a bad name into a request.
        EXPECT_THROW(BuildReportRequest(bad, false, "BODY\r"), EPolohaError) << bad;
    }
    std::string host, port;
    // The "80" is a default, used when the name has no port. The brackets of an IPv6 address are
    // removed: "[::1]:81" gives "::1" and "81".
    SplitReportServer("reports.example.cz", "80", host, port);
    EXPECT_EQ(host + " " + port, "reports.example.cz 80");
    SplitReportServer("127.0.0.1:8080", "80", host, port);
    EXPECT_EQ(host + " " + port, "127.0.0.1 8080");
    SplitReportServer("[::1]:81", "80", host, port);
    EXPECT_EQ(host + " " + port, "::1 81");
}

TEST(ReportRequest, DirectAndThroughTheProxy) {
    EXPECT_EQ(BuildReportRequest("reports.example.cz", false, "BODY\r"),
              "POST /cgi-bin/pl/mailer.new.cgi HTTP/1.0\r\n"
              "Accept: text/html\r\n"
              "Content-Type: text/plain; charset=\"iso-8859-2\"\r\n"
              "Content-length: 5\r\n"
              "\r\n"
              "BODY\r\r\n");
    // The length counts encoded bytes: "\xe1\r" is 2, although the same letter takes two bytes in
    // UTF-8.
    EXPECT_EQ(BuildReportRequest("reports.example.cz", true, "\xe1\r"),
              "POST http://reports.example.cz/cgi-bin/pl/mailer.new.cgi HTTP/1.0\r\n"
              "Accept: text/html\r\n"
              "Content-Type: text/plain; charset=\"iso-8859-2\"\r\n"
              "Content-length: 2\r\n"
              "Host: reports.example.cz\r\n"
              "\r\n"
              "\xe1\r\r\n");
}

TEST(ReportRequest, ProxyServerText) {
    struct Row {
        std::string text, host, port;
    };
    // The split is at the first colon and nothing is validated, so "a:b:c" gives "b:c" as the
    // port. A port is cut to 255 characters: of 300 nines, 255 remain.
    const Row rows[] = {
        {"proxy.example.cz:8080", "proxy.example.cz", "8080"},
        {"proxy", "proxy", "proxy"},  // without ":" the whole text is both
        {"a:b:c", "a", "b:c"},
        {":3128", "", "3128"},
        {"", "", ""},
        {"h:" + std::string(300, '9'), "h", std::string(255, '9')},
    };
    for (const Row& r : rows) {
        std::string host, port;
        SplitProxyServer(r.text, host, port);
        EXPECT_EQ(host, r.host) << r.text;
        EXPECT_EQ(port, r.port) << r.text;
    }
}

TEST(ReportFile, EntryHasTheTimeTitleAndRows) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The entry is in local time with its offset, which is why the zone is fixed to UTC above.
    // 1,000,000,000 seconds after the epoch is 2001-09-09 01:46:40.
    EXPECT_EQ(ReportFileEntry(1'000'000'000, "Poloha Velmira", {{"Chyba", "Dělení nulou"}, {"Krok", "Práh"}}),
              "=== 2001-09-09 01:46:40 +0000 === Poloha Velmira\n"
              "Chyba: Dělení nulou\n"
              "Krok: Práh\n"
              "\n");
}

TEST(ReportFile, FollowsXdgDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because the setenv below may invalidate the pointer; afterwards old serves just to
    // tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(DefaultReportFile(), "/data/home/poloha/error-reports.txt");
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

class Report : public ::testing::Test {
protected:
    Report() {
        report.HivePath = hive;
        // Neither "data" nor "poloha" exists in the new folder, so writing the report has to
        // create both.
        report.ReportFile = dir / "data/poloha/error-reports.txt";
        report.ShowMessage = [this](const std::string& m) { messages.push_back(m); };
        report.AddRow("Chyba", "Dělení nulou");
    }

    test::TTempDir dir;
    std::filesystem::path hive = dir / "registry.hive";
    TErrorReport report{"Poloha Velmira"};
    std::vector<std::string> messages;
};

TEST_F(Report, InitWritesEmptySettingsAndTheProxyOff) {
    InitReportSettings(hive);
    EXPECT_THAT(ReadBytes(hive), ::testing::EndsWith("\n[\\Software\\Brennhald\\Detekce polohy Velmira\\ErrorReport]\n"
                                                     "\"ReportServer\"=\"\"\n"
                                                     "\"ReportRecipient\"=\"\"\n"
                                                     "\"ReportSender\"=\"\"\n"
                                                     "\n[\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
                                                     "\"ProxyEnable\"=dword:0\n"
                                                     "\"ProxyServer\"=\"\"\n"));
    // The user's own values and proxy stay as they are.
    TRegistry reg(hive);
    reg.OpenKey(kReportKey, false);
    reg.WriteString("ReportServer", "reports.example.cz");
    reg.OpenKey(kInternetSettingsKey, false);
    reg.WriteInteger("ProxyEnable", 1);
    reg.CloseKey();
    // A second run over existing settings must not put the empty defaults back over the name and
    // the proxy switch set above.
    InitReportSettings(hive);
    EXPECT_EQ(ReadReportConfig(hive).ReportServer, "reports.example.cz");
    reg.OpenKey(kInternetSettingsKey, false);
    EXPECT_EQ(reg.ReadInteger("ProxyEnable"), 1);
}

TEST_F(Report, WithoutServerNothingIsSentAndTheUserIsTold) {
    InitReportSettings(hive);
    report.SendReport();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr("ReportServer"));
    EXPECT_THAT(messages[0], HasSubstr(report.ReportFile.string()));
    EXPECT_TRUE(report.Rows().empty());
    // MatchesRegex has to match the whole file, so this also shows that exactly one entry was
    // written. The time varies and is checked by its form alone.
    EXPECT_THAT(ReadBytes(report.ReportFile), ::testing::MatchesRegex("=== [-0-9]+ [:0-9]+ [-+][0-9]+ === Poloha Velmira\n"
                                                                      "Chyba: Dělení nulou\n\n"));
}

TEST_F(Report, ReportFileThatCannotBeWrittenIsTold) {
    InitReportSettings(hive);
    // A plain file named "data" makes it impossible to create the folders of the report file.
    WriteBytes(dir / "data", "a file where the folder should be");
    report.SendReport();
    // The first message is about the file and the second about the sending, which must not claim
    // that the report was saved.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_THAT(messages[0], HasSubstr(report.ReportFile.string()));
    EXPECT_THAT(messages[1], ::testing::Not(HasSubstr("uloženy v souboru")));
}

}  // namespace
}  // namespace poloha
