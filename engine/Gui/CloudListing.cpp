/*
 * Turns the listing answer into (name, stamp) pairs, writes those pairs as a Lua table text whose
 * strings Lua reads back byte for byte, and percent-encodes text for form values and URL paths.
 */
#include "engine/Gui/CloudListing.h"

#include "platform/common/Alert.h"
#include "platform/common/cCsvTable.h"

#include <cstdio>

std::vector<std::pair<std::string, int>> parseCloudListing(const std::string& iAnswer)
{
    std::vector<std::pair<std::string, int>> records;
    // Fields are split on commas, quoted with double quotes, and rows end at CR or LF; column 0
    // holds the stamp and column 1 the name.
    const cCsvTable table(iAnswer.data(), static_cast<int>(iAnswer.size()), ',', '"', '\r', '\n');
    for (int row = 0; row < table.GetNumRows(); ++row)
        records.emplace_back(table.GetString(row, 1), AsciiToInt(table.GetString(row, 0)));
    return records;
}

namespace
{
bool isLongBracketSafe(const std::string& iName)
{
    // A ']' could close the long bracket early, and control or non-ASCII bytes are left to the
    // escaped form.
    for (const char c : iName)
        if (c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20 ||
            static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

std::string quotedLiteral(const std::string& iName)
{
    std::string text = "\"";
    for (const char c : iName)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '[' || c == ']' || c == '"' || c == '\\' || byte < 0x20 || byte > 0x7E)
        {
            char escaped[8];
            // Always three digits, so a digit that follows cannot join the escape: a double quote
            // (34) becomes \034.
            std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(byte));
            text += escaped;
        }
        else
            text += c;
    }
    return text + "\"";
}
} // namespace

std::string sharedPresetsListText(const std::vector<std::pair<std::string, int>>& iRecords)
{
    std::string text = "{  ";
    for (const auto& [name, stamp] : iRecords)
    {
        text += "{ ";
        // Example: abc gives [[abc]], while a]b gives "a\093b".
        text += isLongBracketSafe(name) ? "[[" + name + "]]" : quotedLiteral(name);
        text += ", " + std::to_string(stamp) + "}, ";
    }
    return text + " }";
}

std::string percentEncode(const std::string& iText)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : iText)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            text += c;
        else
        {
            text += '%';
            // High nibble first, then low nibble: a space (0x20) gives %20, and byte 0xE9 gives
            // %E9.
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
    }
    return text;
}
