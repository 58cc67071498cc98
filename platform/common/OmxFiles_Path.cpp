// Path values: lexical resolution, parts, children, the error type and file-time conversion.
#include "platform/common/OmxFiles.h"
#include "platform/common/OmxThreads.h"
#include "platform/common/StringUtils.h"
#include "platform/common/SystemErrors.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace OmxFiles
{

namespace
{

bool isSeparator(char16_t iChar)
{
    return iChar == u'/' || iChar == u'\\';
}

std::u16string withoutTrailingSeparators(std::u16string iText)
{
    while (!iText.empty() && isSeparator(iText.back()))
        iText.pop_back();
    return iText;
}

[[noreturn]] void throwUninterpretable(const std::u16string& iText, uint32_t iError)
{
    throw Exception("Error interpreting path : " + ConvertToByteString(iText), iError);
}

std::u16string workingFolder(const std::u16string& iText)
{
    std::string buffer(4096, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr)
    {
        if (errno != ERANGE)
            throwUninterpretable(iText, OmxErrors::lastError());
        buffer.resize(buffer.size() * 2);
    }
    // A folder name that is not UTF-8 has no UTF-16 form that names it again, and one holding "\" would
    // be read as two names: both are refused rather than resolved to some other folder.
    std::u16string folder;
    if (!TryUTF16FromUTF8(buffer.c_str(), folder))
        throwUninterpretable(iText, OmxErrors::kErrNoUnicodeTranslation);
    if (folder.find(u'\\') != std::u16string::npos)
        throwUninterpretable(iText, OmxErrors::kErrInvalidName);
    return folder;
}

// A surrogate without its partner has no UTF-8 form, so such a text names no file on disk.
bool hasLoneSurrogate(const std::u16string& iText)
{
    for (size_t i = 0; i < iText.size(); ++i)
    {
        if (iText[i] >= 0xD800 && iText[i] <= 0xDBFF && i + 1 < iText.size() && iText[i + 1] >= 0xDC00 &&
            iText[i + 1] <= 0xDFFF)
            ++i;
        else if (iText[i] >= 0xD800 && iText[i] <= 0xDFFF)
            return true;
    }
    return false;
}

// Folds "\" into "/", empty and "." parts away and ".." into the parent (staying at the root), keeping a
// trailing "/" when the text names a folder: it ends in a separator, "." or "..".
// Whether the text is already what normalise makes of it: absolute, "/" only, and no empty (but the
// last), "." or ".." part.
bool isNormal(const std::u16string& iText)
{
    if (iText.front() != u'/')
        return false;
    size_t start = 1;
    while (start < iText.size())
    {
        size_t end = start;
        while (end < iText.size() && iText[end] != u'/')
        {
            if (iText[end] == u'\\')
                return false;
            ++end;
        }
        const std::u16string_view part(iText.data() + start, end - start);
        if (part.empty() || part == u"." || part == u"..")
            return false;
        start = end + 1;
    }
    return true;
}

std::u16string normalise(const std::u16string& iText)
{
    // Most texts (a path's own text and a plain name added to it) are normal already.
    if (isNormal(iText))
        return iText;
    std::u16string text = iText;
    std::replace(text.begin(), text.end(), u'\\', u'/');
    if (text.front() != u'/')
        text = workingFolder(iText) + u'/' + text;

    const std::u16string_view lastPart = std::u16string_view(text).substr(text.rfind(u'/') + 1);
    const bool namesFolder = lastPart.empty() || lastPart == u"." || lastPart == u"..";

    std::vector<std::u16string_view> parts;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(u'/', start);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string_view part(text.data() + start, end - start);
        if (part == u"..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != u".")
            parts.push_back(part);
        start = end + 1;
    }

    std::u16string full(1, u'/');
    for (const std::u16string_view part : parts)
    {
        full += part;
        full += u'/';
    }
    if (!namesFolder && !parts.empty())
        full.pop_back();
    return full;
}

} // namespace

Path::Path(const std::u16string& iText)
{
    if (iText.empty() || iText.find(u'\0') != std::u16string::npos)
        throwUninterpretable(iText, OmxErrors::kErrSuccess);
    if (hasLoneSurrogate(iText))
        throwUninterpretable(iText, OmxErrors::kErrNoUnicodeTranslation);
    fFullPath = normalise(iText);
    locateParts();
}

Path::Path(cNormalText iText) : fFullPath(std::move(iText.fText))
{
    locateParts();
}

void Path::locateParts()
{
    // One trailing separator belongs to a folder path, not to its name.
    size_t end = fFullPath.size();
    if (end > 0 && fFullPath[end - 1] == u'/')
        --end;
    fExtensionPosition = end;
    bool dotFound = false;
    for (size_t i = end; i-- > 0;)
    {
        if (fFullPath[i] == u'/')
        {
            fParentLength = i + 1;
            fNameStart = i + 1;
            break;
        }
        if (fFullPath[i] == u'.' && !dotFound)
        {
            dotFound = true;
            fExtensionPosition = i;
        }
    }
}

std::u16string Path::getFullPathWithSeparator() const
{
    if (!fFullPath.empty() && isSeparator(fFullPath.back()))
        return fFullPath;
    return fFullPath + separator();
}

std::string Path::getSystemPath() const
{
    return ConvertToUTF8(fFullPath);
}

std::u16string Path::getName() const
{
    return withoutTrailingSeparators(fFullPath.substr(fNameStart));
}

std::u16string Path::getBaseName() const
{
    return fFullPath.substr(fNameStart, fExtensionPosition - fNameStart);
}

std::u16string Path::getExtension() const
{
    if (fExtensionPosition < fFullPath.size() && fFullPath[fExtensionPosition] == u'.')
        return withoutTrailingSeparators(fFullPath.substr(fExtensionPosition + 1));
    return std::u16string();
}

Path Path::getParent() const
{
    return Path(fFullPath.substr(0, fParentLength));
}

Path Path::getChild(const std::u16string& iText) const
{
    if (!iText.empty() && isSeparator(iText.front()))
        return Path(iText);
    return Path(getFullPathWithSeparator() + iText);
}

Path Path::getCheckedChild(const std::u16string& iName) const
{
    auto refuse = [&]() -> Path
    { throw Exception("Error resolving name inside its folder : " + ConvertToByteString(iName), 0, *this); };

    if (isEmpty() || iName.empty() || isSeparator(iName.front()) || iName.find(u'\0') != std::u16string::npos)
        return refuse();
    if (iName.size() >= 2 && iName[1] == u':')
        return refuse();
    size_t start = 0;
    while (start <= iName.size())
    {
        size_t end =
            std::find_if(iName.begin() + static_cast<std::ptrdiff_t>(start), iName.end(), isSeparator) -
            iName.begin();
        if (std::u16string_view(iName).substr(start, end - start) == u"..")
            return refuse();
        start = end + 1;
    }

    Path child = getChild(iName);
    const std::u16string base = getFullPathWithSeparator();
    // "." names the folder itself, not something inside it: a remove or save there would hit the base.
    if (child.fFullPath.size() <= base.size() || child.fFullPath.compare(0, base.size(), base) != 0)
        return refuse();
    return child;
}

Exception::Exception(std::string iMessage, uint32_t iErrorCode, Path iPath)
    : fMessage(std::move(iMessage)), fErrorCode(iErrorCode), fPath(std::move(iPath)), fWhat(fMessage)
{
    if (!fPath.isEmpty())
        fWhat += " : " + ConvertToByteString(fPath.getFullPath());
    fWhat += OmxThreads::systemErrorSuffix(fErrorCode);
}

int64_t fileTimeToUnixTime(const Int64& iFileTime)
{
    // The 1601-to-1970 distance less half a second, so the division rounds to the nearest second.
    constexpr int64_t kEpochLessHalfSecond = 116444735995000000;
    constexpr int64_t kEpoch = 116444736000000000;
    const int64_t t = iFileTime.getValue();
    return t >= kEpoch ? (t - kEpochLessHalfSecond) / 10000000 : 0;
}

} // namespace OmxFiles
