/*
 * Checks OmxFiles::Path, which turns UTF-16 text into an absolute path by reading the text alone.
 * Backslashes become slashes, repeated separators and "." and ".." steps fold away, and relative
 * text is joined to the working folder. The result then splits into parent, name, base name and
 * extension. getChild and getCheckedChild extend a path, and the latter refuses names that would
 * leave the folder. Failures throw OmxFiles::Exception carrying a message, path and code, whose
 * what() text is checked too, along with the Int64 word split and the file-time conversion.
 */
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"
#include "tests/common/OmxFilesTestHelpers.h"
#include "platform/common/SystemErrors.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using filestest::u8;
using filestest::w;
using OmxFiles::Path;

// Builds a Path from UTF-8 test text through w; u8 turns results back into UTF-8 for comparison.
Path path(const std::string& iText)
{
    return Path(w(iText));
}

// One row of the table below; every text is UTF-8 and goes through w before it reaches Path.
struct PartsCase
{
    const char* fText;
    const char* fFullPath;
    const char* fParent; // nullptr: no parent
    const char* fName;
    const char* fBaseName;
    const char* fExtension;
};

class PathParts : public ::testing::TestWithParam<PartsCase>
{
};

// The extension is what follows the last dot of the name, so "/home/.profile" has an empty base
// name and extension "profile". A folder's trailing separator is left out of its name, so
// "/a/b.c/" names "b.c".
TEST_P(PathParts, ResolvesLexicallyAndSplitsIntoParts)
{
    const PartsCase& c = GetParam();
    const Path p = path(c.fText);
    EXPECT_EQ(u8(p.getFullPath()), c.fFullPath);
    EXPECT_EQ(u8(p.getName()), c.fName);
    EXPECT_EQ(u8(p.getBaseName()), c.fBaseName);
    EXPECT_EQ(u8(p.getExtension()), c.fExtension);
    if (c.fParent != nullptr)
        EXPECT_EQ(u8(p.getParent().getFullPath()), c.fParent);
    else
        EXPECT_THROW(p.getParent(), OmxFiles::Exception);
    // Resolving a resolved path changes nothing.
    EXPECT_EQ(Path(p.getFullPath()), p);
}

// Traced rows: "/a/./b/../c" drops "." and then "b/.." to give "/a/c". "/../../x" cannot climb
// above the root and gives "/x". "/.." is the root itself, with no parent and an empty name. A
// trailing separator, or a final "." or "..", leaves the result ending in "/".
INSTANTIATE_TEST_SUITE_P(
    Table, PathParts,
    ::testing::Values(
        PartsCase{"/dir/file.txt", "/dir/file.txt", "/dir/", "file.txt", "file", "txt"},
        PartsCase{"/my.dir/file", "/my.dir/file", "/my.dir/", "file", "file", ""},
        PartsCase{"/dir/sub/", "/dir/sub/", "/dir/", "sub", "sub", ""},
        PartsCase{"/a/b.c/", "/a/b.c/", "/a/", "b.c", "b", "c"},
        PartsCase{"\\dir\\sub\\f.tar.gz", "/dir/sub/f.tar.gz", "/dir/sub/", "f.tar.gz", "f.tar", "gz"},
        PartsCase{"/a/./b/../c", "/a/c", "/a/", "c", "c", ""}, PartsCase{"/a/b/..", "/a/", "/", "a", "a", ""},
        PartsCase{"/a/b/.", "/a/b/", "/a/", "b", "b", ""}, PartsCase{"/a\\b/..\\", "/a/", "/", "a", "a", ""},
        PartsCase{"//a///b", "/a/b", "/a/", "b", "b", ""}, PartsCase{"/../../x", "/x", "/", "x", "x", ""},
        PartsCase{"/home/.profile", "/home/.profile", "/home/", ".profile", "", "profile"},
        PartsCase{"/", "/", nullptr, "", "", ""}, PartsCase{"/..", "/", nullptr, "", "", ""},
        // Texts one step from normal, and dotted names that are not "." or "..".
        PartsCase{"/a//", "/a/", "/", "a", "a", ""}, PartsCase{"/a/b/./", "/a/b/", "/a/", "b", "b", ""},
        PartsCase{"/a\\", "/a/", "/", "a", "a", ""},
        PartsCase{"/.a/..b/...", "/.a/..b/...", "/.a/..b/", "...", "..", ""},
        PartsCase{"/Stra\xc3\x9f"
                  "e/\xf0\x9f\xa5\x81.wav",
                  "/Stra\xc3\x9f"
                  "e/\xf0\x9f\xa5\x81.wav",
                  "/Stra\xc3\x9f"
                  "e/",
                  "\xf0\x9f\xa5\x81.wav", "\xf0\x9f\xa5\x81", "wav"}));

TEST(Path, RelativeTextStartsAtTheWorkingFolder)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // At the root the base is emptied, so the expected text is "/rel/x.txt" and not "//rel/x.txt".
    const std::string base = std::strcmp(cwd, "/") == 0 ? "" : cwd;
    EXPECT_EQ(u8(path("rel/x.txt").getFullPath()), base + "/rel/x.txt");
    // ".." alone resolves against the working folder to its parent, matching getParent of the
    // folder's own path.
    EXPECT_EQ(u8(path("..").getFullPath()), u8(path(cwd).getParent().getFullPath()));
}

TEST(Path, EmptyTextOrNulCannotBeInterpreted)
{
    // The second text is built with an explicit length of 4, so the NUL stays inside it instead of
    // ending the literal.
    for (const std::u16string& text : {std::u16string(), std::u16string(u"/a\0b", 4)})
    {
        try
        {
            Path p(text);
            ADD_FAILURE() << "no error";
        }
        catch (const OmxFiles::Exception& e)
        {
            EXPECT_EQ(e.getMessage(), "Error interpreting path : " + ConvertToByteString(text));
            // Code 0: the refusal comes from the text itself, not from a system call.
            EXPECT_EQ(e.getErrorCode(), 0u);
        }
    }
}

// Resolves a relative text with a new folder of that name as the working folder; the error it gives.
OmxFiles::Exception failureInWorkingFolder(const std::string& iFolderName)
{
    qrvtest::TempRoot root;
    const std::string folder = root.sub(iFolderName);
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    char previous[4096];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(chdir(folder.c_str()), 0);
    // failureOf runs the call and hands back the OmxFiles::Exception it throws, so message and
    // code are checked after the folder is restored.
    const OmxFiles::Exception e = filestest::failureOf([] { Path(u"rel/x.txt"); });
    // Restored before returning, while root still exists, so later tests resolve relative text
    // against the original folder.
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_EQ(e.getMessage(), "Error interpreting path : rel/x.txt");
    return e;
}

// A working folder whose name is not UTF-8, or holds "\" (read as two names), is refused, not resolved to
// a folder of another name.
TEST(Path, WorkingFolderThatNoPathCanNameIsRefused)
{
    // A lone 0xFC byte is not valid UTF-8 and gives kErrNoUnicodeTranslation; the backslash case
    // gives kErrInvalidName.
    EXPECT_EQ(failureInWorkingFolder("M\xFCsik").getErrorCode(), OmxErrors::kErrNoUnicodeTranslation);
    EXPECT_EQ(failureInWorkingFolder("a\\b").getErrorCode(), OmxErrors::kErrInvalidName);
    // Absolute texts do not read the working folder.
    EXPECT_EQ(u8(path("/abs").getFullPath()), "/abs");
}

TEST(Path, TextWithALoneSurrogateIsRefused)
{
    // 0xD800 is a high surrogate with nothing after it, and 0xDC00 is a low surrogate with no high
    // one before it; both are refused.
    for (const std::u16string& text : {std::u16string{u'/', 0xD800}, std::u16string{u'/', 0xDC00, u'a'}})
    {
        const OmxFiles::Exception e = filestest::failureOf([&] { Path{text}; });
        EXPECT_EQ(e.getErrorCode(), OmxErrors::kErrNoUnicodeTranslation);
    }
    // A proper pair, 0xD83D then 0xDE00, is one code point above U+FFFF and comes out as four
    // UTF-8 bytes.
    EXPECT_EQ(u8(Path(std::u16string{u'/', 0xD83D, 0xDE00}).getFullPath()), "/\xF0\x9F\x98\x80");
}

TEST(Path, FullPathWithSeparatorAddsOneOnlyWhenMissing)
{
    EXPECT_EQ(u8(path("/a/b").getFullPathWithSeparator()), "/a/b/");
    EXPECT_EQ(u8(path("/a/b/").getFullPathWithSeparator()), "/a/b/");
    // The root already ends in its separator, so nothing is added.
    EXPECT_EQ(u8(path("/").getFullPathWithSeparator()), "/");
    EXPECT_EQ(Path::separator(), u'/');
}

struct ChildCase
{
    const char* fText;
    const char* fExpected;
};

class PathChild : public ::testing::TestWithParam<ChildCase>
{
};

TEST_P(PathChild, AppendsRelativeTextsAndTakesAbsoluteOnes)
{
    // The base is given with and without a trailing separator, and each row must give the same
    // result from both.
    EXPECT_EQ(u8(path("/base").getChild(w(GetParam().fText)).getFullPath()), GetParam().fExpected);
    EXPECT_EQ(u8(path("/base/").getChild(w(GetParam().fText)).getFullPath()), GetParam().fExpected);
}

// Absolute texts, with either separator, replace the base, and empty text yields the base as a
// folder, "/base/".
INSTANTIATE_TEST_SUITE_P(Table, PathChild,
                         ::testing::Values(ChildCase{"x/y.txt", "/base/x/y.txt"},
                                           ChildCase{"sub\\f", "/base/sub/f"},
                                           ChildCase{"sub/", "/base/sub/"}, ChildCase{"", "/base/"},
                                           ChildCase{"/abs/f", "/abs/f"}, ChildCase{"\\abs", "/abs"},
                                           // No drives on Linux: a colon is part of a name.
                                           ChildCase{"C:\\x", "/base/C:/x"},
                                           // The unchecked form follows "..".
                                           ChildCase{"../x", "/x"}));

struct CheckedCase
{
    const char* fName;
    const char* fExpected; // nullptr: refused
};

class PathCheckedChild : public ::testing::TestWithParam<CheckedCase>
{
};

// On refusal the message ends with the name as given, and the exception's path is the base folder,
// not any resolved result.
TEST_P(PathCheckedChild, KeepsOutsideNamesInsideTheFolder)
{
    const Path base = path("/data/base");
    const std::u16string name = w(GetParam().fName);
    if (GetParam().fExpected != nullptr)
    {
        EXPECT_EQ(u8(base.getCheckedChild(name).getFullPath()), GetParam().fExpected);
        return;
    }
    try
    {
        base.getCheckedChild(name);
        ADD_FAILURE() << "accepted " << GetParam().fName;
    }
    catch (const OmxFiles::Exception& e)
    {
        EXPECT_EQ(e.getMessage(),
                  "Error resolving name inside its folder : " + std::string(GetParam().fName));
        EXPECT_EQ(e.getPath(), base);
    }
}

// Accepted names may hold "." steps and dots inside names, as in "a..b". Every row with a ".."
// step is refused, even "a\\..\\b" and "../base/x", which would resolve inside the base. Empty,
// absolute and drive-lettered names are refused too, as are the "." forms that name the base
// itself.
INSTANTIATE_TEST_SUITE_P(
    Table, PathCheckedChild,
    ::testing::Values(CheckedCase{"a/b.txt", "/data/base/a/b.txt"}, CheckedCase{"a\\b", "/data/base/a/b"},
                      CheckedCase{"./a/./b", "/data/base/a/b"}, CheckedCase{"dir/", "/data/base/dir/"},
                      CheckedCase{"a..b/..c", "/data/base/a..b/..c"}, CheckedCase{"", nullptr},
                      CheckedCase{"/etc/passwd", nullptr}, CheckedCase{"\\etc", nullptr},
                      CheckedCase{"C:x", nullptr}, CheckedCase{"c:/x", nullptr}, CheckedCase{"..", nullptr},
                      CheckedCase{"a/..", nullptr}, CheckedCase{"a/../../x", nullptr},
                      CheckedCase{"a\\..\\b", nullptr}, CheckedCase{"../base/x", nullptr},
                      CheckedCase{".", nullptr}, CheckedCase{"./", nullptr}, CheckedCase{"./.", nullptr}));

TEST(PathCheckedChild, RefusesNulAndAnEmptyBase)
{
    // An explicit length of 3 keeps the NUL inside the name; a default-constructed Path as base is
    // refused as well.
    EXPECT_THROW(path("/data").getCheckedChild(std::u16string(u"a\0b", 3)), OmxFiles::Exception);
    EXPECT_THROW(Path().getCheckedChild(u"a"), OmxFiles::Exception);
}

TEST(FilesException, WhatJoinsMessagePathAndSystemText)
{
    // Without path or code, what() is the bare message.
    EXPECT_STREQ(OmxFiles::Exception("Bare", 0).what(), "Bare");
    EXPECT_STREQ(OmxFiles::Exception("Error opening file", 0, path("/x/y")).what(),
                 "Error opening file : /x/y");
    // With a code, the system text and the code in brackets follow the path; kErrFileNotFound is
    // expected to carry ENOENT's text and the number 2.
    const std::string expected = "Error opening file : /x/y : " + std::string(std::strerror(ENOENT)) + " [2]";
    EXPECT_EQ(OmxFiles::Exception("Error opening file", OmxErrors::kErrFileNotFound, path("/x/y")).what(),
              expected);
    EXPECT_STREQ(OmxFiles::Exception("M", 99999).what(), "M [99999]"); // no system text for the code
    // A path is narrowed to the low byte of every character.
    EXPECT_STREQ(OmxFiles::Exception("M", 0, Path(u"/\u00e9\u0141")).what(), "M : /\xe9\x41");
}

TEST(FilesInt64, KeepsHighAndLowWords)
{
    // -1 fills both words: the high word is -1 and the low word is all ones.
    const OmxFiles::Int64 minusOne(-1);
    EXPECT_EQ(minusOne.getHigh(), -1);
    EXPECT_EQ(minusOne.getLow(), 0xFFFFFFFFu);
    EXPECT_EQ(minusOne.getValue(), -1);
    // 5000000000 is 1 × 2^32 + 705032704, so the high word is 1 and the low word holds the rest.
    const OmxFiles::Int64 big = OmxFiles::Int64::fromValue(5000000000);
    EXPECT_EQ(big.getHigh(), 1);
    EXPECT_EQ(big.getLow(), 705032704u);
    EXPECT_EQ(big.getValue(), 5000000000);
    EXPECT_EQ(OmxFiles::Int64(7).getValue(), 7);
}

TEST(FilesTime, FileTimeToUnixTimeRoundsToTheNearestSecond)
{
    using OmxFiles::Int64;
    // kEpoch is the start of 1970 in 100-nanosecond file-time units, so each second is 10000000
    // units.
    constexpr int64_t kEpoch = 116444736000000000;
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(Int64::fromValue(kEpoch)), 0);
    // 4999999 units are just under half a second and round down; 5000000 are exactly half and
    // round up to 1.
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(Int64::fromValue(kEpoch + 4999999)), 0);
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(Int64::fromValue(kEpoch + 5000000)), 1);
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(Int64::fromValue(kEpoch + 864000000000)), 86400);
    // Times before the epoch, whether one unit before it or the zero time, come out as 0.
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(Int64::fromValue(kEpoch - 1)), 0);
    EXPECT_EQ(OmxFiles::fileTimeToUnixTime(Int64(0)), 0);
}

} // namespace
