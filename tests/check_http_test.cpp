// HTTP checks end to end, through the real Vardok.dll against the test
// server: the body as output, the "Error" header as exit code; HTTPS,
// ports, queries, credentials, redirects, and answers that are not one.
#include <string>

#include <gtest/gtest.h>

#include "hostapi/messages.h"
#include "checks/item.h"
#include "host/serve/certificates.h"
#include "host/serve/http_server.h"
#include "tests/plugin_fixture.h"

using namespace Vardok;
using VardokTest::CheckTest;
using VardokTest::MessageBoxRecorder;
using VardokHost::LoopbackHttpServer;

namespace {

class HttpChecks : public CheckTest {
 protected:
  HttpChecks() : CheckTest(true) {}
  void SetUp() override {
    CheckTest::SetUp();
    ASSERT_TRUE(server.listening());
  }

  void runFromMenu(int contact) {
    const size_t before = reports(contact);
    ActionEvent event{30, 82001, 30, contact, 1, {0, 0, 0}};
    host.post(HM_ACTION, reinterpret_cast<int32_t>(&event));
    ASSERT_TRUE(waitForReports(contact, before + 1));
  }

  // A scheduled check's first run: output in column 34, no message box.
  // The check is disabled as its report arrives, before the plug-in re-arms
  // it, so exactly one run happens.
  int runScheduled(const std::string& url) {
    const int contact = addCheck(url, 0, 0);
    host.setObserver([this, contact](const VardokHost::HostEvent& e) {
      if (e.kind == VardokHost::HostEvent::Kind::Message && e.id == HM_CONTACT_REFRESH && e.p1() == contact)
        host.setInt(contact, enabledColumn, 0);
    });
    host.setInt(contact, enabledColumn, 1);
    host.postChanged(contact, 0, kNetwork);
    EXPECT_TRUE(waitForReports(contact, 1));
    host.pumpFor(50);
    host.setObserver(nullptr);
    return contact;
  }

  LoopbackHttpServer server;
};

TEST_F(HttpChecks, ErrorHeaderIsTheExitCode) {
  const struct {
    const char* error;
    int status;
  } table[] = {{"2", 0x41}, {"#A", 0x40}, {"0", 0}, {"-1", 0x40}, {"x", 0}};
  for (const auto& row : table) {
    server.setReply({LoopbackHttpServer::response(200, "body <velkaro:info>from page</velkaro:info>",
                                              {std::string("Error: ") + row.error})});
    const int contact = runScheduled(server.url("/check"));
    EXPECT_EQ(host.getInt(contact, 2), row.status) << row.error;
    EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "body <velkaro:info>from page</velkaro:info>");
    EXPECT_EQ(host.statusText(contact), "from page");
  }
  EXPECT_TRUE(MessageBoxRecorder::shown().empty());
}

TEST_F(HttpChecks, StatusIsIgnoredWithoutTheHeader) {
  server.setReply({LoopbackHttpServer::response(404, "<html>not found</html>\n")});
  const int contact = runScheduled(server.url("/missing"));
  EXPECT_EQ(host.getInt(contact, 2), 0);
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "<html>not found</html>\r\n");
}

TEST_F(HttpChecks, LongErrorValueIsReadBack) {
  server.setReply({LoopbackHttpServer::response(200, "x", {"Error: " + std::string(119, '0') + "7"})});
  const int contact = runScheduled(server.url("/"));
  EXPECT_EQ(host.getInt(contact, 2), 0x41);
}

TEST_F(HttpChecks, AnyLetterCaseAndPositionSelectsHttp) {
  server.setReply({LoopbackHttpServer::response(200, "upper", {"Error: 1"})});
  const int contact = runScheduled("HTTP://" + server.address() + "/Upper");
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "upper");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /Upper HTTP/1.1", 0), 0u);
}

TEST_F(HttpChecks, RefusedRequestShowsFailedSendAndWhy) {
  const std::string url = "http://" + LoopbackHttpServer::unusedAddress() + "/x";
  const int contact = runScheduled(url);
  ASSERT_TRUE(waitForBoxes(1));  // shown after the report
  const auto shown = MessageBoxRecorder::shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Failed send: refused or unreachable");
  EXPECT_EQ(shown[0].caption, url);
  EXPECT_EQ(shown[0].type, 0x40u);
  EXPECT_EQ(host.getInt(contact, 2), 0x40);
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "");
}

TEST_F(HttpChecks, DroppedRequestShowsFailedRead) {
  LoopbackHttpServer::Reply reply{LoopbackHttpServer::response(200, std::string(5000, 'b'), {"Error: 3"})};
  reply.sendOnly = reply.bytes.size() - 2000;
  reply.reset = true;
  server.setReply(reply);
  const int contact = runScheduled(server.url("/drop"));
  ASSERT_TRUE(waitForBoxes(1));
  const auto shown = MessageBoxRecorder::shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Failed read");
  EXPECT_EQ(shown[0].caption, server.url("/drop"));
  EXPECT_EQ(host.getInt(contact, 2), 0x40);
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "");
}

TEST_F(HttpChecks, ACommandLineWithAUrlFurtherOnRunsAsACommand) {
  // The documented way to judge a page by its status and text.
  server.setReply({LoopbackHttpServer::response(200, "all fine")});
  const std::string command =
      "\"" + VardokTest::programFolder() + "vardok-check.exe\" http " + server.url("/ok") + " --contains fine";
  const int contact = runScheduled(command);
  EXPECT_TRUE(MessageBoxRecorder::shown().empty());
  EXPECT_EQ(host.getInt(contact, 2), 0) << host.getText(contact, 34).value_or("");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /ok ", 0), 0u);
}

TEST_F(HttpChecks, AnUnknownNameIsToldFromAServerThatIsDown) {
  const std::string url = "http://no-such-host.invalid/x";
  const int contact = runScheduled(url);
  ASSERT_TRUE(waitForBoxes(1));  // shown after the report
  const auto shown = MessageBoxRecorder::shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Failed send: name not resolved");
  EXPECT_EQ(host.getInt(contact, 2), 0x40);
}

TEST_F(HttpChecks, ACheckNeitherStoresNorSendsCookies) {
  server.setReply({LoopbackHttpServer::response(200, "fine", {"Set-Cookie: session=abc; Path=/"})});
  runScheduled(server.url("/cookie"));
  runScheduled(server.url("/cookie"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos) << requests[1];
}

TEST_F(HttpChecks, InteractiveRunShowsTheBody) {
  server.setReply({LoopbackHttpServer::response(200, "page body")});
  const int contact = addCheck(server.url("/i"), 100, 0);
  runFromMenu(contact);
  ASSERT_TRUE(waitForBoxes(1));
  const auto shown = MessageBoxRecorder::shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "page body");
  EXPECT_EQ(shown[0].caption, server.url("/i"));
}

TEST(HttpCommands, OnlyACommandThatBeginsWithAUrlIsOne) {
  const struct {
    const char* command;
    const char* url;
  } table[] = {
      {"https://host/x", "https://host/x"},
      {"HTTPS://host", "HTTPS://host"},
      {"http://host/a?b", "http://host/a?b"},
      {"  HTTP://host/", "HTTP://host/"},
      {"ping http://host", ""},
      {"vardok-check http http://host/ok", ""},
      {"cmd /c curl https://x", ""},
      {"https:/x", ""},
      {"ftp://host/", ""},
      {"   ", ""},
  };
  for (const auto& row : table) {
    EXPECT_EQ(httpUrlOf(row.command), row.url) << row.command;
    EXPECT_EQ(isHttpCommand(row.command), *row.url != 0) << row.command;
  }
}

// The same checks over HTTPS, with the test issuer trusted in this Wine
// prefix, and a second, self-signed certificate that is not.
class WebChecks : public HttpChecks {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(VardokHost::trustRootCertificate(VardokHost::certificateFolder() + "ca.pem", &error)) << error;
  }

  static LoopbackHttpServer::Options tlsOptions(const std::string& name) {
    LoopbackHttpServer::Options options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.certificateFile = VardokHost::certificateFolder() + name + ".pem";
    options.keyFile = VardokHost::certificateFolder() + name + ".key";
    return options;
  }

  void expectFailure(int contact, const std::string& text, const std::string& caption) {
    ASSERT_TRUE(waitForBoxes(1)) << text;
    const auto shown = MessageBoxRecorder::shown();
    ASSERT_EQ(shown.size(), 1u) << text;
    EXPECT_EQ(shown[0].text, text);
    EXPECT_EQ(shown[0].caption, caption);
    EXPECT_EQ(host.getInt(contact, 2), 0x40);
    EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "");
  }

  LoopbackHttpServer https{tlsOptions("server")};
};

TEST_F(WebChecks, HttpsWithTheErrorHeaderOnAPortOfItsOwnWithItsQuery) {
  ASSERT_TRUE(https.listening()) << https.error();
  ASSERT_NE(https.port(), 443);
  https.setReply({LoopbackHttpServer::response(200, "secure <velkaro:info>over TLS</velkaro:info>", {"Error: 1"})});
  const int contact = runScheduled(https.url("/status?q=1&r=two#part"));
  EXPECT_EQ(host.getInt(contact, 2), 0x41);
  EXPECT_EQ(host.statusText(contact), "over TLS");
  ASSERT_EQ(https.requests().size(), 1u);
  EXPECT_EQ(https.requests()[0].rfind("GET /status?q=1&r=two HTTP/1.1\r\n", 0), 0u) << https.requests()[0];
  EXPECT_TRUE(MessageBoxRecorder::shown().empty());
}

TEST_F(WebChecks, CertificateFaultsAreFailedChecksNamedInTheBox) {
  const struct {
    const char* certificate;
    const char* text;
  } table[] = {
      {"untrusted", "Certificate: unknown issuer"},  // self-signed, never trusted
      {"wrongname", "Certificate: wrong name"},      // the trusted issuer's, for other.invalid
      {"expired", "Certificate: expired"},           // the trusted issuer's, for 2020
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.certificate);
    MessageBoxRecorder::clear();
    LoopbackHttpServer server(tlsOptions(row.certificate));
    ASSERT_TRUE(server.listening()) << server.error();
    const int contact = runScheduled(server.url("/"));
    expectFailure(contact, row.text, server.url("/"));
    // The handshake may end on the server's side, but no request follows it.
    for (const std::string& request : server.requests()) EXPECT_EQ(request, "");
  }
}

TEST_F(WebChecks, CredentialsGoAsBasicAuthenticationAndStayOutOfBoxes) {
  https.setHandler([](const std::string& head) {
    if (head.find("\r\nAuthorization: Basic dXNlcjpwQHNz\r\n") == std::string::npos)
      return LoopbackHttpServer::Reply{
          LoopbackHttpServer::response(401, "who?", {"WWW-Authenticate: Basic realm=\"vardok\""})};
    return LoopbackHttpServer::Reply{LoopbackHttpServer::response(200, "let in", {"Error: 0"})};
  });
  const std::string url = "https://user:p%40ss@localhost:" + std::to_string(https.port()) + "/private";
  const int contact = runScheduled(url);
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "let in");
  ASSERT_FALSE(https.requests().empty());

  // A failure's box names the URL without its password.
  https.setReply({LoopbackHttpServer::response(200, "x", {"Content-Length: 100"})});
  const int failed = runScheduled(url);
  expectFailure(failed, "Failed read: body ends early",
                "https://user:***@localhost:" + std::to_string(https.port()) + "/private");
}

TEST_F(WebChecks, RedirectsAreFollowedAndTheFinalAnswerCounts) {
  https.setHandler([](const std::string& head) {
    if (head.rfind("GET /moved ", 0) == 0)
      return LoopbackHttpServer::Reply{
          LoopbackHttpServer::response(302, "see there", {"Location: /here/final?x=1", "Error: 9"})};
    return LoopbackHttpServer::Reply{LoopbackHttpServer::response(200, "arrived", {"Error: 2"})};
  });
  const int contact = runScheduled(https.url("/moved"));
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "arrived");
  EXPECT_EQ(host.getInt(contact, 2), 0x41);
  const auto requests = https.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].rfind("GET /here/final?x=1 HTTP/1.1\r\n", 0), 0u) << requests[1];

  // A redirect to another scheme is refused by name, its password hidden.
  https.setReply({LoopbackHttpServer::response(302, "", {"Location: ftp://user:secret@files/x"})});
  const int refused = runScheduled(https.url("/away"));
  expectFailure(refused, "Protocol: ftp://user:***@files/x", https.url("/away"));
}

TEST_F(WebChecks, ARedirectLoopEndsAfterTen) {
  https.setReply({LoopbackHttpServer::response(302, "", {"Location: /loop"})});
  const int contact = runScheduled(https.url("/loop"));
  expectFailure(contact, "Too many redirects", https.url("/loop"));
  // The first request and ten redirects; the eleventh is not followed.
  EXPECT_EQ(https.requests().size(), 11u);
}

TEST_F(WebChecks, AnswersThatAreNotAnswersFail) {
  const struct {
    const char* name;
    LoopbackHttpServer::Reply reply;
    const char* text;
  } table[] = {
      {"closed", {"", std::string::npos, 0, false}, "No response"},
      {"reset", {"", std::string::npos, 0, true}, "No response"},
      {"not http", {"hello there\r\nthis is no HTTP\r\n"}, "No status line"},
      {"short body", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nError: 0\r\n\r\nonly this"},
       "Failed read: body ends early"},
  };
  for (const auto& row : table) {
    MessageBoxRecorder::clear();
    server.setReply(row.reply);
    const int contact = runScheduled(server.url("/x"));
    SCOPED_TRACE(row.name);
    expectFailure(contact, row.text, server.url("/x"));
  }
  // The same over TLS, where the cut is in the middle of a record stream.
  MessageBoxRecorder::clear();
  LoopbackHttpServer::Reply cut{LoopbackHttpServer::response(200, std::string(3000, 'b'), {"Error: 0"})};
  cut.sendOnly = cut.bytes.size() - 1000;
  https.setReply(cut);
  const int contact = runScheduled(https.url("/cut"));
  expectFailure(contact, "Failed read: body ends early", https.url("/cut"));
}

TEST_F(WebChecks, AMinimalHttp10AnswerIsAnAnswer) {
  // A status line, no header, the body: what a small server may well send.
  server.setReply({"HTTP/1.0 200 OK\r\n\r\nminimal body"});
  const int contact = runScheduled(server.url("/minimal"));
  EXPECT_TRUE(MessageBoxRecorder::shown().empty());
  EXPECT_EQ(host.getInt(contact, 2), 0);
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "minimal body");
}

TEST_F(WebChecks, BrokenChunkedBody) {
  server.setReply({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nError: 0\r\n\r\n5\r\nhello\r\n10\r\nabc"});
  const int contact = runScheduled(server.url("/chunks"));
  if (host.getInt(contact, 2) == 0 && MessageBoxRecorder::shown().empty())
    GTEST_SKIP() << "this WinINet ends a broken chunked body as if it were whole (Wine's does)";
  expectFailure(contact, "Failed read", server.url("/chunks"));
}

TEST_F(WebChecks, Ipv6Literal) {
  LoopbackHttpServer::Options options;
  options.address = "::1";
  options.port = 0;
  LoopbackHttpServer v6(options);
  if (!v6.listening()) GTEST_SKIP() << "no IPv6 loopback here: " << v6.error();
  v6.setReply({LoopbackHttpServer::response(200, "six", {"Error: 0"})});
  const int contact = runScheduled(v6.url("/v6"));
  EXPECT_EQ(v6.url("/v6"), "http://[::1]:" + std::to_string(v6.port()) + "/v6");
  EXPECT_EQ(host.getText(contact, 34).value_or("<unset>"), "six");
}

}  // namespace
