// Server answers: plain, chunked, without a length, redirects (a chain and a loop), folded header lines
// (spaces and tabs, in ordinary fields and in the redirect's own), an interim answer, a short body and
// broken status lines.
#include "fuzz/FuzzSeeds.h"

namespace
{
// Builds a whole response: an HTTP/1.1 status line, the header lines as given (each must already
// end in CRLF), the blank line, then the body; answer("200 OK", length("hello"), "hello") gives
// "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello".
std::string answer(const std::string& iStatus, const std::string& iHeaders, const std::string& iBody)
{
    return "HTTP/1.1 " + iStatus + "\r\n" + iHeaders + "\r\n" + iBody;
}
// Counts the body's bytes and ends the line with CRLF, so it can be joined to other header lines.
std::string length(const std::string& iBody)
{
    return "Content-Length: " + std::to_string(iBody.size()) + "\r\n";
}
} // namespace

void qrvfuzz::writeSeeds()
{
    writeSeed("ok", answer("200 OK", length("hello"), "hello"));
    writeSeed("not_found", answer("404 Not Found", length("gone") + "Connection: close\r\n", "gone"));
    // Two chunks (the second with an extension), then the zero chunk and an empty trailer.
    writeSeed("chunked",
              answer("200 OK", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n"));
    // HTTP/1.0 with neither Content-Length nor Transfer-Encoding, so only the end of input ends
    // the body.
    writeSeed("until_close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody until the end");
    writeSeed("empty_body", answer("200 OK", "Content-Length: 0\r\n", ""));
    // Declares 100 bytes but supplies 5.
    writeSeed("short_body", answer("200 OK", "Content-Length: 100\r\n", "short"));
    writeSeed("redirect_relative", answer("302 Found", "Location: /next\r\nContent-Length: 0\r\n", ""));
    writeSeed("redirect_loop", answer("301 Moved", "Location: /first\r\n" + length("x"), "x"));
    writeSeed("redirect_absolute_http",
              answer("307 Temporary", "Location: http://other.invalid/x\r\nContent-Length: 0\r\n", ""));
    // Two continuation lines, one led by a space and one by a tab.
    writeSeed("folded",
              answer("200 OK", "X-Folded: first\r\n second\r\n\tthird\r\n" + length("body"), "body"));
    // The first header line is itself a continuation, with no field before it to join.
    writeSeed("folded_first", answer("200 OK", " folded-without-field\r\n" + length("body"), "body"));
    writeSeed("folded_location", answer("302 Found", "Location: /a\r\n  /b\r\nContent-Length: 0\r\n", ""));
    // The length's value only appears on the continuation line.
    writeSeed("folded_length", answer("200 OK", "Content-Length:\r\n 4\r\n", "four"));
    writeSeed("folded_chunked",
              answer("200 OK", "Transfer-Encoding:\r\n chunked\r\n", "4\r\nfour\r\n0\r\n\r\n"));
    // An interim answer with no headers comes before the real one in the same input.
    writeSeed("continue_then_ok", "HTTP/1.1 100 Continue\r\n\r\n" + answer("200 OK", length("ok"), "ok"));
    // LF-only line ends, with a folded line among them.
    writeSeed("bare_lf", "HTTP/1.1 200 OK\nContent-Length: 2\nX: y\n  z\n\nok");
    writeSeed("http09", "just a body");
    writeSeed("bad_status", "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nok");
    writeSeed("long_header",
              answer("200 OK", "X-Long: " + std::string(8000, 'a') + "\r\n" + length("ok"), "ok"));
    // The lambda makes 200 fields, each followed by a continuation line led by a space and a tab.
    writeSeed("many_headers", answer(
                                  "200 OK",
                                  []
                                      {
                                          std::string lines;
                                          for (int i = 0; i < 200; ++i)
                                              lines += "X-" + std::to_string(i) + ": v\r\n \tw\r\n";
                                          return lines;
                                      }() +
                                      length("ok"),
                                  "ok"));
    // The encoding claims gzip, but the body is plain text.
    writeSeed("gzip_marked", answer("200 OK", "Content-Encoding: gzip\r\n" + length("notgzip"), "notgzip"));
}
