#pragma once
// What the editor's browser and its page-view helper program (tools/webview) say over their pipes: one
// message a line, a verb, then its fields separated by single spaces; a text field comes last and is
// escaped so that no address can end a line or forge another message. Header-only: the helper links
// nothing of ours.
//
// Editor to helper:   "load <url>"      "answer <id> <1|0>"
// Helper to editor:   "ready"           "ask <id> <url>" (before each navigation; waits for the answer)
//                     "page <url>"      (a page was committed: the view shows it now)
//                     "error <text>"    (a failure of its own or of its libraries, as it ends or goes on)
#include <string>
#include <string_view>

namespace WebViewProtocol
{
// The helper's file name, beside the library that runs it.
inline constexpr const char* kHelperName = "brevanic-webview";
// The longest message either side takes or keeps waiting: an address is far shorter. A side that meets
// a longer line, or whose peer leaves more than this unread, stops talking to it.
inline constexpr size_t kMaxPending = 1u << 20;

inline std::string escape(std::string_view iText)
{
    std::string out;
    out.reserve(iText.size());
    for (const char c : iText)
    {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

inline std::string unescape(std::string_view iText)
{
    std::string out;
    out.reserve(iText.size());
    for (size_t i = 0; i < iText.size(); ++i)
    {
        if (iText[i] != '\\' || i + 1 == iText.size())
        {
            out += iText[i];
            continue;
        }
        const char next = iText[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Splits off the first space-separated field; the rest stays in ioRest.
inline std::string_view nextField(std::string_view& ioRest)
{
    const size_t space = ioRest.find(' ');
    const std::string_view field = ioRest.substr(0, space);
    ioRest = space == std::string_view::npos ? std::string_view() : ioRest.substr(space + 1);
    return field;
}

// Takes every whole line out of the buffer, in order, without its line end.
template <class tHandler> void takeLines(std::string& ioBuffer, tHandler&& iHandler)
{
    size_t start = 0;
    for (size_t end = ioBuffer.find('\n'); end != std::string::npos; end = ioBuffer.find('\n', start))
    {
        iHandler(std::string_view(ioBuffer).substr(start, end - start));
        start = end + 1;
    }
    ioBuffer.erase(0, start);
}
} // namespace WebViewProtocol
