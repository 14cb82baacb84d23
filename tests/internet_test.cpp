// URLs, connections, requests and the internet exceptions.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/internet/http_get.h"
#include "support/internet/internet.h"
#include "support/win32_error.h"
#include "support/internet/url.h"
#include "host/serve/http_server.h"

using namespace Quorlin;
using VardokHost::LoopbackHttpServer;

namespace {

class Urls : public ::testing::Test {
 protected:
  SharedPtr<Internet> internet{new Internet(InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)), true};
};

TEST(UrlSplit, HostPortCredentialsAndObject) {
  const struct {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* object;
  } table[] = {
      {"http://example.com/path", false, "example.com", 80, "", "", "/path"},
      {"HTTP://Example.COM/x", false, "Example.COM", 80, "", "", "/x"},
      {"http://host", false, "host", 80, "", "", "/"},
      {"http://h/x", false, "h", 80, "", "", "/x"},
      {"http://host:8080/a?b=1#frag", false, "host", 8080, "", "", "/a?b=1"},
      {"http://host?x=1", false, "host", 80, "", "", "/?x=1"},
      {"http://host#top", false, "host", 80, "", "", "/"},
      {"http://host:/x", false, "host", 80, "", "", "/x"},
      {"https://host/x", true, "host", 443, "", "", "/x"},
      {"HTTPS://host:8443", true, "host", 8443, "", "", "/"},
      {"http://user:pass@host/", false, "host", 80, "user", "pass", "/"},
      {"http://us%40er:p%3Aa:ss@h@host:81/", false, "host", 81, "us@er", "p:a:ss@h", "/"},
      {"http://user@host/", false, "host", 80, "user", "", "/"},
      {"http://[::1]:8080/x", false, "[::1]", 8080, "", "", "/x"},
      {"https://[fe80::1]/", true, "[fe80::1]", 443, "", "", "/"},
      {"http://", false, "", 80, "", "", "/"},
  };
  for (const auto& row : table) {
    HttpUrl parts;
    std::string refusal;
    ASSERT_TRUE(splitHttpUrl(row.url, &parts, &refusal)) << row.url << ": " << refusal;
    EXPECT_EQ(parts.secure, row.secure) << row.url;
    EXPECT_EQ(parts.host, row.host) << row.url;
    EXPECT_EQ(parts.port, row.port) << row.url;
    EXPECT_EQ(parts.user, row.user) << row.url;
    EXPECT_EQ(parts.password, row.password) << row.url;
    EXPECT_EQ(parts.object, row.object) << row.url;
    EXPECT_EQ(objectPath(row.url), row.object) << row.url;
  }
}

TEST_F(Urls, ConnectionsTakeTheSplitAndRefuseOtherUrls) {
  SharedPtr<Connection> secure(new Connection(internet, "https://user:pw@Host:8443/x"), true);
  EXPECT_EQ(secure->server(), "Host");
  EXPECT_EQ(secure->port(), 8443);
  EXPECT_TRUE(secure->secure());
  const struct {
    const char* url;
    const char* message;
  } table[] = {
      {"FTP://host", "Protocol: ftp://host"},
      {"", "Protocol: "},
      {"http:/", "Protocol: http:/"},
      {"ping http://host", "Protocol: ping http://host"},
      {"http://host:80x/", "Bad port"},
      {"http://host:0/", "Bad port"},
      {"http://host:65536/", "Bad port"},
      {"http://[::1/", "Bad host"},
      {"http://[::1]x/", "Bad host"},
  };
  for (const auto& row : table) {
    try {
      SharedPtr<Connection> connection(new Connection(internet, row.url), true);
      ADD_FAILURE() << "accepted " << row.url;
    } catch (const Connection::ExceptionBadUrl& e) {
      EXPECT_EQ(e.getReason(), row.message);
    }
  }
}

TEST(UrlSplit, RedirectTargets) {
  const char* base = "https://h:81/a/b/c?q=1#f";
  const struct {
    const char* location;
    const char* target;
  } table[] = {
      {"http://other/x", "http://other/x"},
      {"//other/x", "https://other/x"},
      {"/root?z", "https://h:81/root?z"},
      {"d", "https://h:81/a/b/d"},
      {"../d", "https://h:81/a/b/../d"},
      {"?r=2", "https://h:81/a/b/c?r=2"},
      {"", "https://h:81/a/b/c?q=1"},
  };
  for (const auto& row : table) EXPECT_EQ(resolveLocation(base, row.location), row.target) << row.location;
  EXPECT_EQ(resolveLocation("http://h", "x"), "http://h/x");
  EXPECT_EQ(resolveLocation("http://h?q", "/"), "http://h/");
}

TEST(UrlSplit, PasswordsAreHiddenFromBoxesAndLogs) {
  EXPECT_EQ(hidePasswords("http://user:secret@host/x"), "http://user:***@host/x");
  EXPECT_EQ(hidePasswords("see https://a:b@h and http://c:d@i/"), "see https://a:***@h and http://c:***@i/");
  EXPECT_EQ(hidePasswords("http://user@host/ http://host/a:b@c"), "http://user@host/ http://host/a:b@c");
  EXPECT_EQ(hidePasswords("cmd /c echo no url"), "cmd /c echo no url");
  // Whatever the password holds, also where it makes the URL unreadable.
  EXPECT_EQ(hidePasswords("http://user:pa ss@host/x"), "http://user:***@host/x");
  EXPECT_EQ(hidePasswords("http://user:p/ss@host/"), "http://user:***@host/");
  EXPECT_EQ(hidePasswords("http://user:p#s?s@host/"), "http://user:***@host/");
  EXPECT_EQ(hidePasswords("vardok-check http ftp://u:p@@q@h/ --crit 5"), "vardok-check http ftp://u:***@h/ --crit 5");
  EXPECT_EQ(hidePasswords("HTTP 401 from http://u:a b@h/ and https://v:c/d@i/"), "HTTP 401 from http://u:***@h/ and https://v:***@i/");
  EXPECT_EQ(hidePasswords("http://host:8080/x"), "http://host:8080/x");
}

TEST_F(Urls, ObjectPathsAndMethods) {
  const struct {
    const char* url;
    const char* path;
  } table[] = {
      {"http://host", "/"},
      {"http://host?q=1", "/?q=1"},
      {"http://host/a/b?q=1#frag", "/a/b?q=1"},
      {"HTTP://HOST/Path", "/Path"},
  };
  for (const auto& row : table) {
    SharedPtr<Connection> connection(new Connection(internet, row.url), true);
    SharedPtr<Request> request(new Request(connection, row.url, Request::GET, nullptr, nullptr, nullptr, 0), true);
    EXPECT_EQ(request->objectPath(), row.path) << row.url;
  }
  EXPECT_STREQ(Request::methodText(0), "GET");
  EXPECT_STREQ(Request::methodText(1), "POST");
  EXPECT_STREQ(Request::methodText(2), "HEAD");
  EXPECT_STREQ(Request::methodText(3), "GET");
  EXPECT_STREQ(Request::methodText(-1), "GET");
}

TEST_F(Urls, FirstRequestOpensTheConnectionAndTheSecondReusesIt) {
  SharedPtr<Connection> connection(new Connection(internet, "http://host/x"), true);
  SharedPtr<Request> first(new Request(connection, "http://host/x", Request::GET, nullptr, nullptr, nullptr, 0), true);
  const HINTERNET opened = connection->getHandle();
  ASSERT_NE(opened, nullptr);
  SharedPtr<Request> second(new Request(connection, "http://host/y", Request::HEAD, nullptr, nullptr, nullptr, 0), true);
  EXPECT_EQ(connection->getHandle(), opened);
  // Each request holds its connection.
  EXPECT_EQ(connection->getUseCount(), 4u);
}

TEST(Connections, WithoutASessionNothingConnects) {
  SharedPtr<Internet> none(new Internet(nullptr), true);
  SharedPtr<Connection> connection(new Connection(none, "http://host/"), true);
  try {
    connection->connect();
    FAIL();
  } catch (const Connection::ExceptionCantConnect& e) {
    EXPECT_EQ(e.getReason(), "Can't connect");
    EXPECT_EQ(e._object.get(), connection.get());
    // The holder and the thrown exception (caught by reference).
    EXPECT_EQ(connection->getUseCount(), 3u);
  }
  EXPECT_EQ(connection->getUseCount(), 2u);
}

// --- requests against the test server ---

class Requests : public Urls {
 protected:
  void SetUp() override { ASSERT_TRUE(server.listening()); }

  SharedPtr<Request> open(const std::string& path) {
    SharedPtr<Connection> connection(new Connection(internet, server.url(path)), true);
    return SharedPtr<Request>(new Request(connection, server.url(path), Request::GET, nullptr, nullptr, nullptr, 0), true);
  }

  LoopbackHttpServer server;
};

TEST_F(Requests, BodiesAndHeaders) {
  const std::string zeros("a\0b\0\0c", 6);
  server.setReply({LoopbackHttpServer::response(200, zeros, {"Error: 2", "Long: " + std::string(120, 'v')})});
  SharedPtr<Request> request = open("/status?x=1");
  request->send("", "");
  EXPECT_EQ(request->readAll(), zeros);
  EXPECT_EQ(request->queryInfo(HTTP_QUERY_CUSTOM, 100, "Error"), "2");
  EXPECT_EQ(request->queryInfo(HTTP_QUERY_CUSTOM, 100, "Long"), std::string(120, 'v'));
  EXPECT_EQ(request->queryInfo(HTTP_QUERY_CUSTOM, 100, "Absent"), "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /status?x=1 HTTP/1.1\r\n", 0), 0u) << server.requests()[0];
}

TEST_F(Requests, EmptyAndLargeBodies) {
  SharedPtr<Request> empty = open("/");
  empty->send("", "");
  EXPECT_EQ(empty->readAll(), "");

  std::string large;
  for (int i = 0; i < 100000; ++i) large += static_cast<char>('a' + i % 26);
  server.setReply({LoopbackHttpServer::response(200, large)});
  SharedPtr<Request> big = open("/big");
  big->send("", "");
  EXPECT_EQ(big->readAll(), large);
  server.setReply({LoopbackHttpServer::response(200, large)});
  SharedPtr<Request> kept = open("/big");
  kept->send("", "");
  uint64_t received = 0;
  EXPECT_EQ(kept->readAll(1000, &received), large.substr(0, 1000));
  EXPECT_EQ(received, large.size());
}

TEST_F(Requests, ReadFailingAfterSomeChunksReturnsNothing) {
  LoopbackHttpServer::Reply reply{LoopbackHttpServer::response(200, std::string(5000, 'b'))};
  reply.sendOnly = reply.bytes.size() - 2000;
  reply.reset = true;
  server.setReply(reply);
  SharedPtr<Request> request = open("/reset");
  request->send("", "");
  try {
    const std::string body = request->readAll();
    FAIL() << "read " << body.size() << " bytes";
  } catch (const Request::ExceptionFailedRead& e) {
    EXPECT_EQ(e.getReason(), "Failed read");
    EXPECT_EQ(e._object.get(), request.get());
  }
}

TEST_F(Requests, RefusedSendThrowsWithTheErrorCode) {
  const std::string url = "http://" + LoopbackHttpServer::unusedAddress() + "/x";
  SharedPtr<Connection> connection(new Connection(internet, url), true);
  SharedPtr<Request> request(new Request(connection, url, Request::GET, nullptr, nullptr, nullptr, 0), true);
  try {
    request->send("", "");
    FAIL();
  } catch (const Request::ExceptionFailedSend& e) {
    Request::ExceptionFailedSend copy = e;
    EXPECT_EQ(copy.getReason(), "Failed send");
    EXPECT_EQ(copy._object.get(), request.get());
    EXPECT_EQ(copy._errorCode, e._errorCode);
    EXPECT_NE(copy._errorCode, 0u);
    // The holder, the thrown exception (e refers to it) and its copy.
    EXPECT_EQ(request->getUseCount(), 4u);
  }
  EXPECT_EQ(request->getUseCount(), 2u);
}

// --- time limits ---

// A loopback port that takes connections and never answers them; it holds
// each until its peer lets go or the server goes.
class SilentServer {
 public:
  SilentServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    _listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    listen(_listener, 8);
    _thread = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    _stopping = true;
    closesocket(_listener);
    _thread.join();
    WSACleanup();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/silent"; }
  int accepted() const { return _accepted; }

 private:
  void serve() {
    while (!_stopping) {
      const SOCKET client = accept(_listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      ++_accepted;
      while (!_stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(client, &readable);
        timeval second{1, 0};
        char byte;
        if (select(0, &readable, nullptr, nullptr, &second) > 0 && recv(client, &byte, 1, 0) <= 0) break;
      }
      closesocket(client);
    }
  }

  SOCKET _listener = INVALID_SOCKET;
  int _port = 0;
  std::thread _thread;
  std::atomic<bool> _stopping{false};
  std::atomic<int> _accepted{0};
};

std::atomic<int> g_failures{0};
void countFailure(const char*) { ++g_failures; }

TEST_F(Urls, AGetWithATimeLimitFailsWhenTheServerNeverAnswers) {
  SilentServer server;
  g_failures = 0;
  const FailureLog previous = setFailureLog(&countFailure);
  HttpGetOptions options;
  options.timeoutMs = 1500;
  // The GET runs on a thread of its own, so that a limit that is not kept
  // fails the test instead of hanging it.
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = outcome->get_future();
  std::thread get([outcome, session = internet, url = server.url(), options] {
    try {
      const HttpAnswer answer = httpGet(session, url, options);
      outcome->set_value("answered " + std::to_string(answer.status));
    } catch (const ExceptionNoAnswer& e) {
      outcome->set_value("no answer: " + e.getReason());
    } catch (const ExceptionInternet& e) {
      outcome->set_value("other failure: " + e.getReason());
    }
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    get.detach();
    setFailureLog(previous);
    FAIL() << "the GET is still waiting for the silent server";
  }
  get.join();
  setFailureLog(previous);
  // WinINet times the request out ("Failed send: timed out"); Wine's
  // takes the receive limit for a reply with no status ("No response").
  const std::string outcomeText = done.get();
  EXPECT_TRUE(outcomeText == "no answer: Failed send: timed out" || outcomeText == "no answer: No response")
      << outcomeText;
  EXPECT_EQ(server.accepted(), 1);
  // The platform took every limit.
  EXPECT_EQ(g_failures, 0);
}

}  // namespace
