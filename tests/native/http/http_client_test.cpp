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

TEST(FormUrlencode, EncodesFieldsInOrder) {
  EXPECT_EQ(form_urlencode({{"client_id", "Iv1.a-b_c*"}, {"scope", "repo read:user"}, {"x", "é&=+/~"}}),
            "client_id=Iv1.a-b_c*&scope=repo+read%3Auser&x=%C3%A9%26%3D%2B%2F%7E");
  EXPECT_EQ(form_urlencode({{"a", ""}, {"b", ""}}), "a=&b=");
}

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

TEST(NormalizeUrl, OnlyAbsoluteHttpUrlsCanBeBuilt) {
  for (const char* bad :
       {"", "/chat/completions", "ftp://h/x", "file:///etc/passwd", "http://", "h t t p://x"}) {
    auto url = normalize_url(bad);
    ASSERT_FALSE(url.ok()) << bad;
    EXPECT_EQ(url.error().payload(), "builder error");
  }
  EXPECT_EQ(*normalize_url("http://127.0.0.1:8080/v1/messages"), "http://127.0.0.1:8080/v1/messages");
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
  request.body = std::string(100000, 'x');
  auto done = send_streaming(
      request, [](const ResponseHead&) { return true; }, [](std::string_view) { return true; });
  ASSERT_TRUE(done.ok()) << done.error().payload();
  auto got = server.requests().at(0);
  EXPECT_EQ(got.body.size(), 100000u);
  EXPECT_FALSE(got.has_header("Expect"));
  EXPECT_TRUE(got.has_header("Empty"));
  std::vector<std::string> names;
  for (const auto& [name, value] : got.headers)
    if (name == "Zeta" || name == "Alpha" || name == "Empty") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha", "Empty"}));
}

TEST(SendStreaming, FollowsUpToTenRedirects) {
  RawServer server([](RawConnection& conn, const RawRequest& request) {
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
  EXPECT_EQ(fetch(11), "error following redirect for url (" + server.url("/r/1") + ")");
}

TEST(SendStreaming, ASendErrorNamesTheUrlThatFailedAfterARedirect) {
  // A port that was open a moment ago and is closed now.
  std::string closed;
  {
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
  EXPECT_EQ(done.error().payload(), "error sending request for url (" + closed + ")");
}

TEST(SendStreaming, ARequestConfinedToItsOriginRefusesRedirectsElsewhere) {
  RawServer elsewhere([](RawConnection& conn, const RawRequest&) { conn.respond(200, "OK", "{}"); });
  RawServer origin([&](RawConnection& conn, const RawRequest& request) {
    std::string to = request.target == "/away" ? elsewhere.url("/stolen") : "/here";
    if (request.target == "/here") {
      conn.respond(200, "OK", "{}");
      return;
    }
    conn.write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + to +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  auto fetch = [&](const std::string& path) {
    HttpRequest request;
    request.method = "POST";
    request.url = origin.url(path);
    request.headers = {{"x-api-key", "secret"}};
    request.body = "{}";
    request.redirects_within_origin = true;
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
  EXPECT_EQ(fetch("/stay"), "200");
  EXPECT_EQ(fetch("/away"), "error following redirect for url (" + elsewhere.url("/stolen") + ")");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(SendStreaming, TlsIsVerifiedAgainstTheEmbeddedRoots) {
  EXPECT_EQ(embedded_trust_roots().substr(0, 27), "-----BEGIN CERTIFICATE-----");
  // A server that does not speak TLS fails the handshake: a sending error.
  RawServer plain([](RawConnection& conn, const RawRequest&) { conn.respond(200, "OK", "{}"); }, false);
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  auto done = send_streaming(
      request, [](const ResponseHead&) { return true; }, [](std::string_view) { return true; });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().payload(), "error sending request for url (" + request.url + ")");
}

}  // namespace
}  // namespace quorvex::http
