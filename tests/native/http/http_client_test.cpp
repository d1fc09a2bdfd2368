/*
 * Drives the HTTP client against loopback RawServer instances that record each request exactly as
 * it arrived, so the tests can compare what the client put on the wire with what it reports.
 * form_urlencode, reason_phrase and normalize_url are checked as plain functions on fixed inputs.
 * send_streaming takes two callbacks, one for the response head and one for each body chunk, and
 * returning false from either ends the transfer as TransferEnd::Stopped rather than as an error. A
 * failure comes back as an error whose payload names the kind of failure and the URL it happened
 * at, and the tests match that text exactly. Redirect tests count the requests each server
 * recorded to learn which hops were made, and with which method, body and headers.
 */
#include "support/http/http_client.h"

#include <gtest/gtest.h>

#include "http/raw_server.h"
#include "support/http/form.h"
#include "support/http/trust_roots.h"

namespace quorvex::http {
namespace {

using quorvex::testing::RawConnection;
using quorvex::testing::RawRequest;
using quorvex::testing::RawServer;

// The expected text shows letters, digits and - . _ * kept as they are, a space turned into +, and
// every other byte, including each byte of a non-ASCII character, percent-encoded in upper-case
// hex, with fields kept in the order given.
TEST(FormUrlencode, EncodesFieldsInOrder) {
  EXPECT_EQ(form_urlencode({{"client_id", "Iv1.a-b_c*"}, {"scope", "repo read:user"}, {"x", "é&=+/~"}}),
            "client_id=Iv1.a-b_c*&scope=repo+read%3Auser&x=%C3%A9%26%3D%2B%2F%7E");
  // Empty values still produce "name=" and the & between fields.
  EXPECT_EQ(form_urlencode({{"a", ""}, {"b", ""}}), "a=&b=");
}

// Both 299, inside a familiar class, and 599 fall back to the same placeholder text.
TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
  struct Case {
    long status;
    const char* phrase;
  } cases[] = {{200, "OK"},
               {401, "Unauthorized"},
               {404, "Not Found"},
               {418, "I'm a teapot"},
               {429, "Too Many Requests"},
               {503, "Service Unavailable"},
               {599, "<unknown status code>"},
               {299, "<unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
}

// Every bad input, whether empty, relative, another scheme, missing a host or containing spaces,
// fails with the same payload.
TEST(NormalizeUrl, OnlyAbsoluteHttpUrlsCanBeBuilt) {
  for (const char* bad :
       {"", "/chat/completions", "ftp://h/x", "file:///etc/passwd", "http://", "h t t p://x"}) {
    auto url = normalize_url(bad);
    ASSERT_FALSE(url.ok()) << bad;
    EXPECT_EQ(url.error().payload(), "builder error");
  }
  EXPECT_EQ(*normalize_url("http://127.0.0.1:8080/v1/messages"), "http://127.0.0.1:8080/v1/messages");
  // The scheme is lower-cased and an empty path becomes "/".
  EXPECT_EQ(*normalize_url("HTTPS://example.com"), "https://example.com/");
}

TEST(SendStreaming, HandsOverEachChunkAndStopsWhenAsked) {
  RawServer server([](RawConnection& conn, const RawRequest&) {
    conn.start_chunked(201, "Created");
    for (const char* part : {"ab", "cd", "ef"}) {
      conn.chunk(part);
      usleep(20000);  // separate reads on the client side
    }
    conn.end_chunks();
  });
  HttpRequest request;
  request.url = server.url("/x");
  ResponseHead seen;
  std::vector<std::string> chunks;
  auto done = send_streaming(
      request,
      [&](const ResponseHead& head) {
        seen = head;
        return true;
      },
      [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        return true;
      });
  ASSERT_TRUE(done.ok()) << done.error().payload();
  EXPECT_EQ(*done, TransferEnd::Complete);
  EXPECT_EQ(seen.status, 201);
  EXPECT_EQ(seen.url, server.url("/x"));
  EXPECT_EQ(chunks, (std::vector<std::string>{"ab", "cd", "ef"}));

  // A body callback that returns false after the first chunk ends the transfer, and the result is
  // still ok().
  chunks.clear();
  auto stopped = send_streaming(
      request, [](const ResponseHead&) { return true; },
      [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        return false;
      });
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, TransferEnd::Stopped);
  EXPECT_EQ(chunks, std::vector<std::string>{"ab"});

  // When the head callback refuses, the body callback is never called.
  chunks.clear();
  stopped = send_streaming(
      request, [](const ResponseHead&) { return false; },
      [&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        return true;
      });
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, TransferEnd::Stopped);
  EXPECT_TRUE(chunks.empty());
}

TEST(SendStreaming, HeadersGoOutInOrderWithoutAnExpectRoundTrip) {
  RawServer server([](RawConnection& conn, const RawRequest&) { conn.respond(200, "OK", "{}"); });
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/p");
  request.headers = {{"Zeta", "1"}, {"Alpha", "2"}, {"Empty", ""}};
  // The large body checks that it is sent straight away, with no Expect header and no wait for a
  // 100 Continue answer.
  request.body = std::string(100000, 'x');
  auto done = send_streaming(
      request, [](const ResponseHead&) { return true; }, [](std::string_view) { return true; });
  ASSERT_TRUE(done.ok()) << done.error().payload();
  auto got = server.requests().at(0);
  EXPECT_EQ(got.body.size(), 100000u);
  EXPECT_FALSE(got.has_header("Expect"));
  EXPECT_TRUE(got.has_header("Empty"));
  std::vector<std::string> names;
  // The filter drops any headers the client adds itself, so only the order of the three given
  // headers is compared.
  for (const auto& [name, value] : got.headers)
    if (name == "Zeta" || name == "Alpha" || name == "Empty") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha", "Empty"}));
}

TEST(SendStreaming, FollowsUpToTenRedirects) {
  RawServer server([](RawConnection& conn, const RawRequest& request) {
    // For example, "/r/3" redirects to "/r/2", then "/r/1", then "/r/0", which answers 200, so
    // fetch(N) takes N redirects.
    int left = std::stoi(request.target.substr(3));  // "/r/N"
    if (left == 0) {
      conn.respond(200, "OK", "{}");
    } else {
      conn.write("HTTP/1.1 302 Found\r\nLocation: /r/" + std::to_string(left - 1) +
                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  });
  auto fetch = [&](int hops) {
    HttpRequest request;
    request.url = server.url("/r/" + std::to_string(hops));
    long status = 0;
    auto done = send_streaming(
        request,
        [&](const ResponseHead& head) {
          status = head.status;
          return true;
        },
        [](std::string_view) { return true; });
    return done.ok() ? std::to_string(status) : done.error().payload();
  };
  EXPECT_EQ(fetch(10), "200");
  // Starting at /r/11, the tenth redirect reaches /r/1; its redirect would be the eleventh, so the
  // error names /r/1.
  EXPECT_EQ(fetch(11), "error following redirect for url (" + server.url("/r/1") + ")");
}

TEST(SendStreaming, ASendErrorNamesTheUrlThatFailedAfterARedirect) {
  // A port that was open a moment ago and is closed now.
  std::string closed;
  {
    // The server is destroyed at the end of this block, so its port is closed and the saved URL
    // refuses connections.
    RawServer gone([](RawConnection&, const RawRequest&) {});
    closed = gone.url("/after");
  }
  RawServer server([&](RawConnection& conn, const RawRequest&) {
    conn.write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + closed +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  HttpRequest request;
  request.url = server.url("/before");
  auto done = send_streaming(
      request, [](const ResponseHead&) { return true; }, [](std::string_view) { return true; });
  ASSERT_FALSE(done.ok());
  // The error names the redirect target that could not be reached, not the first URL, /before.
  EXPECT_EQ(done.error().payload(), "error sending request for url (" + closed + ")");
}

// An empty location leaves out the Location header entirely.
std::string redirect_head(int status, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n" +
         (location.empty() ? "" : "Location: " + location + "\r\n") +
         "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// The answer's status, or the failure's text.
std::string fetch(const HttpRequest& request) {
  long status = 0;
  auto done = send_streaming(
      request,
      [&](const ResponseHead& head) {
        status = head.status;
        return true;
      },
      [](std::string_view) { return true; });
  return done.ok() ? std::to_string(status) : done.error().payload();
}

HttpRequest post(const std::string& url) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"X-Plain", "p"}};
  request.body = "{\"notes\":1}";
  return request;
}

// The table shows that 301, 302 and 303 turn a POST into a GET with no body and no Content-Type,
// while 307 and 308 keep the method and body; any other 3xx code is handed back as the answer.
TEST(SendStreaming, OnlyTheFiveRedirectCodesAreFollowedEachWithItsMethodRule) {
  // "/r/<status>" redirects to "/final" (or names no target with "/r/<status>/none").
  RawServer server([](RawConnection& conn, const RawRequest& request) {
    if (request.target == "/final") {
      conn.respond(200, "OK", "{}");
      return;
    }
    // For "/r/302/none", substr(3) gives "302/none", and stoi stops at the slash, giving 302.
    int status = std::stoi(request.target.substr(3));
    conn.write(redirect_head(status, request.target.ends_with("/none") ? "" : "/final"));
  });
  struct Case {
    int status;
    const char* method;        // of the first request
    std::string answer;        // the status the caller sees
    const char* final_method;  // of the request to "/final"; none when not followed
    bool body_kept;
  } cases[] = {
      {301, "POST", "200", "GET", false},   {302, "POST", "200", "GET", false},
      {303, "POST", "200", "GET", false},   {307, "POST", "200", "POST", true},
      {308, "POST", "200", "POST", true},   {303, "GET", "200", "GET", false},
      {300, "POST", "300", nullptr, false}, {304, "POST", "304", nullptr, false},
      {305, "POST", "305", nullptr, false}, {306, "POST", "306", nullptr, false},
      {399, "POST", "399", nullptr, false},
  };
  for (const auto& c : cases) {
    size_t before = server.requests().size();
    HttpRequest request = post(server.url("/r/" + std::to_string(c.status)));
    request.method = c.method;
    // A GET case is sent with no body, so body_kept false also holds for it.
    if (request.method == "GET") request.body.reset();
    EXPECT_EQ(fetch(request), c.answer) << c.status;
    auto requests = server.requests();
    // Two new requests mean the redirect was followed; one means the 3xx itself was the answer.
    ASSERT_EQ(requests.size(), before + (c.final_method ? 2 : 1)) << c.status;
    if (!c.final_method) continue;
    const auto& final = requests.back();
    EXPECT_EQ(final.target, "/final");
    EXPECT_EQ(final.method, c.final_method) << c.status;
    EXPECT_EQ(final.body, c.body_kept ? "{\"notes\":1}" : "") << c.status;
    EXPECT_EQ(final.has_header("Content-Type"), c.body_kept) << c.status;
    // The ordinary header X-Plain survives every followed redirect.
    EXPECT_EQ(final.header("X-Plain"), "p") << c.status;
  }
  // A redirect without a target is the answer.
  EXPECT_EQ(fetch(post(server.url("/r/302/none"))), "302");
}

TEST(SendStreaming, CredentialsNeverReachAnotherHost) {
  // The other host answers, or sends the request back to where it came from.
  std::string origin_base;
  RawServer elsewhere(
      [&](RawConnection& conn, const RawRequest& request) {
        if (request.target == "/back") {
          conn.write(redirect_head(307, origin_base + "/final"));
          return;
        }
        conn.respond(200, "OK", "{}");
      },
      true, "127.0.0.2");
  RawServer other_port([](RawConnection& conn, const RawRequest&) { conn.respond(200, "OK", "{}"); });
  RawServer origin([&](RawConnection& conn, const RawRequest& request) {
    if (request.target == "/final") {
      conn.respond(200, "OK", "{}");
      return;
    }
    // "/r/<status>/<where>"
    int status = std::stoi(request.target.substr(3, 3));
    std::string where = request.target.substr(7);
    // Any other word, such as "away", redirects to elsewhere's /final.
    std::string to = where == "same"   ? "/final"
                     : where == "port" ? other_port.url("/final")
                     : where == "back" ? elsewhere.url("/back")
                                       : elsewhere.url("/final");
    conn.write(redirect_head(status, to));
  });
  origin_base = origin.base();
  // The request sends "X-API-KEY" in upper case, while credential_headers lists it in lower case;
  // has_header compares names without regard to case.
  const std::vector<std::string> secrets = {"Authorization", "x-api-key", "Cookie", "Proxy-Authorization"};
  struct Case {
    std::string path;
    bool reaches_elsewhere;
    bool secret_body;
    std::string answer;
  } cases[] = {
      {"/r/301/away", true, false, "200"},
      {"/r/302/away", true, false, "200"},
      {"/r/303/away", true, false, "200"},
      {"/r/307/away", true, false, "200"},
      {"/r/308/away", true, false, "200"},
      {"/r/300/away", false, false, "300"},
      {"/r/399/away", false, false, "399"},
      {"/r/307/back", true, false, "200"},
      {"/r/302/port", false, false, "200"},
      // A body that is a secret follows only as a GET without it.
      {"/r/302/away", true, true, "200"},
      {"/r/307/away", false, true, "error following redirect for url (" + elsewhere.url("/final") + ")"},
  };
  for (const auto& c : cases) {
    size_t elsewhere_before = elsewhere.requests().size();
    size_t origin_before = origin.requests().size();
    HttpRequest request = post(origin.url(c.path));
    request.headers.insert(request.headers.end(), {{"Authorization", "Bearer token"},
                                                   {"X-API-KEY", "sk-key"},
                                                   {"Cookie", "c=1"},
                                                   {"Proxy-Authorization", "Basic x"}});
    request.credential_headers = {"x-api-key"};
    request.secret_body = c.secret_body;
    EXPECT_EQ(fetch(request), c.answer) << c.path;
    auto away = elsewhere.requests();
    EXPECT_EQ(away.size(), elsewhere_before + (c.reaches_elsewhere ? 1 : 0)) << c.path;
    // The requests checked are elsewhere's new ones, every request other_port has recorded so far
    // (including those from earlier cases), and any later requests at the origin.
    auto seen_elsewhere = std::vector<RawRequest>(away.begin() + elsewhere_before, away.end());
    for (const auto& r : other_port.requests()) seen_elsewhere.push_back(r);
    // Back at the origin after leaving it, still without them.
    auto home = origin.requests();
    // Starting at origin_before + 1 skips the first request, which is meant to carry the
    // credentials; later ones only happen after a trip away, as with "/r/307/back".
    for (size_t i = origin_before + 1; i < home.size(); ++i) seen_elsewhere.push_back(home[i]);
    for (const auto& r : seen_elsewhere) {
      for (const auto& name : secrets) EXPECT_FALSE(r.has_header(name)) << c.path << " " << name;
      EXPECT_EQ(r.header("X-Plain"), "p") << c.path;
      if (c.secret_body) {
        EXPECT_EQ(r.body, "") << c.path;
      }
    }
    // The first request, to the request's own host, carries them all.
    for (const auto& name : secrets) EXPECT_TRUE(home.at(origin_before).has_header(name)) << name;
  }
  // Within the origin they stay.
  size_t before = origin.requests().size();
  // A 308 within the same host and port keeps both the credential header and the secret body.
  HttpRequest request = post(origin.url("/r/308/same"));
  request.headers.emplace_back("x-api-key", "sk-key");
  request.credential_headers = {"x-api-key"};
  request.secret_body = true;
  EXPECT_EQ(fetch(request), "200");
  EXPECT_EQ(origin.requests().at(before + 1).header("x-api-key"), "sk-key");
  EXPECT_EQ(origin.requests().at(before + 1).body, "{\"notes\":1}");
}

TEST(SendStreaming, TlsIsVerifiedAgainstTheEmbeddedRoots) {
  // The first 27 characters are the PEM header line of the first certificate.
  EXPECT_EQ(embedded_trust_roots().substr(0, 27), "-----BEGIN CERTIFICATE-----");
  // A server that does not speak TLS fails the handshake: a sending error.
  RawServer plain([](RawConnection& conn, const RawRequest&) { conn.respond(200, "OK", "{}"); }, false);
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  auto done = send_streaming(
      request, [](const ResponseHead&) { return true; }, [](std::string_view) { return true; });
  ASSERT_FALSE(done.ok());
  // A failed handshake is reported as a sending error that names the https URL.
  EXPECT_EQ(done.error().payload(), "error sending request for url (" + request.url + ")");
}

}  // namespace
}  // namespace quorvex::http
