// The answer head the server writes in front of every body.
#include "http/answer_head.hpp"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(AnswerHead, StatusLineLengthAndConnectionFollowTheVersion) {
  struct Case {
    unsigned status, version;
    bool keep_alive;
    std::size_t body_size;
    std::string expected;
  };
  const Case cases[] = {
      {200, 11, true, 10240, "HTTP/1.1 200 OK\r\nx-a: 1\r\nContent-Length: 10240\r\n\r\n"},
      {404, 11, false, 0,
       "HTTP/1.1 404 Not Found\r\nx-a: 1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {200, 10, true, 3, "HTTP/1.0 200 OK\r\nx-a: 1\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\n"},
      {413, 10, false, 5, "HTTP/1.0 413 Payload Too Large\r\nx-a: 1\r\nContent-Length: 5\r\n\r\n"},
      {204, 11, true, 0, "HTTP/1.1 204 No Content\r\nx-a: 1\r\n\r\n"},
      {304, 11, true, 0, "HTTP/1.1 304 Not Modified\r\nx-a: 1\r\n\r\n"},
  };
  // The string starts with old text and is reused for each case, so the comparison fails if
  // write_answer_head appends instead of replacing.
  std::string out = "left over from the last answer";
  for (const auto& c : cases) {
    write_answer_head(out, c.status, {{"x-a", "1"}}, c.version, c.keep_alive, c.body_size);
    EXPECT_EQ(out, c.expected) << c.status << " " << c.version;
  }
}

// Only content-type and x-frame-options survive. Content-Length is 2, from the body size argument,
// not the caller's 999. The names the server owns are given in mixed case, and the NUL value needs
// its explicit length of 3 because a plain literal would end at the NUL.
TEST(AnswerHead, HeadersThatCouldSplitTheHeadOrThatTheServerOwnsAreLeftOut) {
  std::string out;
  write_answer_head(out, 200,
                    {{"content-type", "text/plain"},
                     {"x-split", "a\r\nset-cookie: b"},
                     {"x-lf", "a\nb"},
                     {"x-nul", std::string("a\0b", 3)},
                     {"", "empty name"},
                     {"x bad", "space in the name"},
                     {"x:bad", "colon in the name"},
                     {"Content-Length", "999"},
                     {"connection", "upgrade"},
                     {"transfer-encoding", "chunked"},
                     {"x-frame-options", "DENY"}},
                    11, true, 2);
  EXPECT_EQ(
      out,
      "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-frame-options: DENY\r\nContent-Length: 2\r\n\r\n");
}

}  // namespace
}  // namespace vt
