/*
 * Tests how an IO resource instance turns a domain text and a file spec into an absolute path,
 * using a temporary machine root whose home, data and library folders the fixture lays out. Each
 * test writes the files the instance reads before creating a fresh instance: the user-dirs file,
 * config.txt redirections, the installer's user table and registry values. An instance keeps what
 * it has already resolved. Errors are caught as thrown text and compared by their beginning. The
 * fixture points the machine's module file into the root, so "binary" and the install-data
 * override resolve there.
 */
#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/ResourceNames.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "tests/resources/ResourcesTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <filesystem>

using namespace qrvtest;

namespace
{

// A machine root with the library's file in "<root>/bin".
struct DomainsTest : ::testing::Test
{
    // Temporary folder standing in for the file system; sub() gives absolute paths below it, and
    // every expected path in the table is relative to it.
    TempRoot fRoot;
    std::string fHome = fRoot.sub("home/");
    std::string fDocs = fHome + "Documents/";
    std::string fData = fHome + ".local/share/";
    // Application data folder of the default product; its config.txt holds the redirections used
    // in ConfigRedirectionOverrideAndCache.
    std::string fApp = fData + "QRV Audio/Brevanic Drums/App/";

    // Setting the module file makes "<root>/bin" the library's folder, which is what "binary"
    // returns and where the installData override is looked for. The destructor resets it to empty
    // so that later tests don't resolve into this root.
    DomainsTest() { QrvMachine::setModuleFileForTests(WideStringFromUTF8(fRoot.sub("bin/libquillo.so"))); }
    ~DomainsTest() override { QrvMachine::setModuleFileForTests(u""); }

    // Converts the wide result to UTF-8 so it can be compared with std::string paths; resolution
    // errors reach the caller as exceptions.
    static std::string path(iIOResourceInstance& iIO, const char* iDomain, const char* iSpec)
    {
        return UTF8FromWideString(iIO.getResourcePath(iDomain, iSpec));
    }
    void folder(const std::string& iAbsolute) { std::filesystem::create_directories(iAbsolute); }
};

struct DomainCase
{
    const char* fDomain;
    const char* fSpec;
    std::string fExpected; // below the root; or an error text's beginning when fError
    // When set, only the beginning of the thrown text is compared, so details appended after it
    // don't matter.
    bool fError = false;
};

} // namespace

TEST_F(DomainsTest, TableOfDomains)
{
    // Each row gives a domain text, an optional spec (nullptr and empty both give the domain
    // folder itself) and the expected result. Example: "Other/user" with "x" gives
    // Documents/Other/-1/x, where -1 fills the user id part when no installer user table exists
    // (u42 in UserIdFromTheInstallersTable). Backslashes in specs are read as separators. A
    // leading NOREDIRECT or an empty product before the slash gives the default domain. Unknown or
    // differently cased domains, escaping specs and relative raw specs are errors.
    const std::vector<DomainCase> cases = {
        {"user", "Settings/do_trace.txt", "home/Documents/Brevanic Drums/Settings/do_trace.txt"},
        {"user", "Settings\\do_trace.txt", "home/Documents/Brevanic Drums/Settings/do_trace.txt"},
        {"app", nullptr, "home/.local/share/QRV Audio/Brevanic Drums/App/"},
        {"app", "", "home/.local/share/QRV Audio/Brevanic Drums/App/"},
        {"sound", "a/b.omac", "home/.local/share/QRV Audio/Brevanic Drums/Sound Data/a/b.omac"},
        {"logs", nullptr, "home/Documents/Brevanic Drums Logs/"},
        {"prg", nullptr, "home/.local/lib/QRV Audio/Brevanic Drums/"},
        {"prg_x86", nullptr, "home/.local/lib/QRV Audio/Brevanic Drums/"},
        {"app_kv", nullptr, "home/.local/lib/QRV Audio/Brevanic Drums/"},
        {"Other/app_kv", nullptr, "home/.local/lib/QRV Audio/Brevanic Drums/"},
        {"vst", nullptr, "home/.vst/"},
        {"vst_x86", nullptr, "home/.vst/"},
        {"aax", nullptr, "home/.local/lib/Avid/Audio/Plug-ins/"},
        {"aax_x86", nullptr, "home/.local/lib/Avid/Audio/Plug-ins/"},
        {"rtas", nullptr, "home/.local/lib/DigiDesign/DAE/Plug-ins/"},
        {"temp", nullptr, "tmp/"},
        {"desktop", nullptr, "home/Desktop/"},
        {"root", nullptr, "home/Desktop/"},
        {"binary", nullptr, "bin/"},
        {"startmenu_prg", nullptr, "home/.local/share/applications/"},
        {"Other/user", "x", "home/Documents/Other/-1/x"},
        {"QRV Online Installer/user", "user.csv", "home/Documents/QRV Online Installer/user.csv"},
        {"Brevanic Drums/user", nullptr, "home/Documents/Brevanic Drums/"},
        {"NOREDIRECTapp", nullptr, "home/.local/share/QRV Audio/Brevanic Drums/App/"},
        {"au", nullptr, "getSystemPath: Unknown domain: au", true},
        {"gbi", nullptr, "getSystemPath: Unknown domain: gbi", true},
        {"App", nullptr, "getSystemPath: Unknown domain: App", true},
        {"user", "../x", "Error resolving name inside its folder : ../x", true},
        {"user", "a/../../x", "Error resolving name inside its folder : a/../../x", true},
        {"user", "/etc/passwd", "Error resolving name inside its folder : /etc/passwd", true},
        {"user", "C:/x", "Error resolving name inside its folder : C:/x", true},
        {"raw", "relative/x", "Error interpreting path : relative/x", true},
        {"", "relative/x", "Error interpreting path : relative/x", true},
        {"../x/user", nullptr, "getDomainFolder: Invalid product folder: ..", true},
        {"/user", "x", "home/Documents/Brevanic Drums/x"},
        {"/vst", nullptr, "home/.vst/"},
    };
    // One instance serves every row, so later rows may see what earlier rows resolved.
    auto io = createIOResourceInstance();
    for (const DomainCase& c : cases)
    {
        std::string result;
        // thrownText returns the caught exception's text, or an empty string; result stays empty
        // when the call throws.
        const std::string error = thrownText([&] { result = path(*io, c.fDomain, c.fSpec); });
        if (c.fError)
        {
            // Only the prefix is compared; the domain is streamed so that a failing row can be
            // identified.
            EXPECT_EQ(error.substr(0, c.fExpected.size()), c.fExpected) << c.fDomain;
        }
        else
            EXPECT_EQ(result, fRoot.sub(c.fExpected))
                << c.fDomain << " " << (c.fSpec ? c.fSpec : "null") << error;
    }
    // Absolute specs pass through unchanged for raw and empty domains, unlike the relative ones
    // rejected in the table.
    EXPECT_EQ(path(*io, "raw", "/abs/x"), "/abs/x");
    EXPECT_EQ(path(*io, "", "/abs/x"), "/abs/x");
    // The existence queries answer false instead of throwing for a spec that escapes the folder or
    // names the root.
    EXPECT_FALSE(io->fileExists("user", "../x"));
    EXPECT_FALSE(io->isFolder("user", "/"));
    EXPECT_STREQ(getVersionString(), "\xB1\xC0\xDE");
}

TEST_F(DomainsTest, UserFoldersFileAndMissingHome)
{
    // user-dirs.dirs holds KEY="value" lines with $HOME expanded and comment lines skipped.
    // desktop follows XDG_DESKTOP_DIR and logs follow XDG_DOCUMENTS_DIR, which may lie outside
    // home.
    fRoot.writeFile(
        "home/.config/user-dirs.dirs",
        "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"/elsewhere/Docs\"\n");
    auto io = createIOResourceInstance();
    EXPECT_EQ(path(*io, "desktop", nullptr), fHome + "Schreibtisch/");
    EXPECT_EQ(path(*io, "logs", nullptr), "/elsewhere/Docs/Brevanic Drums Logs/");

    // HOME is saved so it can be put back at the end; without HOME and XDG_CONFIG_HOME no user
    // folder can be found.
    const std::string home = std::getenv("HOME");
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    const std::string error =
        thrownText([&] { createIOResourceInstance()->getResourcePath("user", nullptr); });
    // 46 is the length of the expected prefix literal, which names the domain; the text closes
    // with a bracketed code.
    EXPECT_EQ(error.substr(0, 46), "getSystemPath: SHGetSpecialFolderPath: user : ");
    EXPECT_EQ(error.substr(error.size() - 3), "[3]");
    // Without the application data folder either, the error names the domain asked for, not the one of
    // "config.txt"; asking whether something is there is no error at all.
    const cScopedEnv noData("XDG_DATA_HOME", nullptr);
    // The instance is created only after XDG_DATA_HOME is cleared, so it has no application data
    // folder to start from.
    auto bare = createIOResourceInstance();
    EXPECT_EQ(thrownText([&] { bare->getResourcePath("logs", "x"); }).substr(0, 46),
              "getSystemPath: SHGetSpecialFolderPath: logs : ");
    // sound lives under the application data folder, so its failure is reported for app; the
    // prefix is 45 long because "app" is one letter shorter than "logs".
    EXPECT_EQ(thrownText([&] { bare->getResourcePath("sound", nullptr); }).substr(0, 45),
              "getSystemPath: SHGetSpecialFolderPath: app : ");
    EXPECT_EQ(thrownText([&] { EXPECT_FALSE(bare->fileExists("user", "x")); }), "");
    EXPECT_EQ(thrownText([&] { EXPECT_FALSE(bare->isFolder("QRV Online Installer/user", nullptr)); }), "");
    // temp needs neither HOME nor the data folder.
    EXPECT_EQ(path(*bare, "temp", nullptr), fRoot.sub("tmp/"));
    setenv("HOME", home.c_str(), 1);
}

TEST_F(DomainsTest, ConfigRedirectionOverrideAndCache)
{
    // Lines are domain,path with CRLF or LF endings. For a repeated domain the first line wins, so
    // sound gives /r/one. Redirected folders get a trailing slash.
    fRoot.writeFile("home/.local/share/QRV Audio/Brevanic Drums/App/config.txt",
                    "sound,/r/one\r\nsound,/r/two\nuser,/r/u\napp,/r/app\n");
    // Installer domains read the installer's own "config.txt".
    fRoot.writeFile("home/.local/share/QRV Audio/QRV Online Installer/App/config.txt", "au,\"/r/a,u\\\"\n");
    // A product's own config.txt redirects that product's user domain; the user id part, -1 here,
    // is still appended below the redirected folder.
    fRoot.writeFile("home/.local/share/QRV Audio/Other/App/config.txt", "user,/r/o/\n");
    auto io = createIOResourceInstance();
    EXPECT_EQ(path(*io, "sound", "x"), "/r/one/x");
    EXPECT_EQ(path(*io, "NOREDIRECTsound", nullptr), fData + "QRV Audio/Brevanic Drums/Sound Data/");
    EXPECT_EQ(path(*io, "user", nullptr), "/r/u/");
    // The installer's value is quoted, so the comma stays inside it; the backslash before the
    // closing quote is kept, and no slash is appended.
    EXPECT_EQ(path(*io, "au", nullptr), "/r/a,u\\");
    EXPECT_EQ(path(*io, "Other/user", nullptr), "/r/o/-1/");

    // The override beside the library beats "config.txt", but not for a domain text with a product.
    folder(fRoot.sub("bin/installData/installData_app"));
    auto fresh = createIOResourceInstance();
    EXPECT_EQ(path(*fresh, "app", nullptr), fRoot.sub("bin/installData/installData_app/"));
    EXPECT_EQ(path(*fresh, "Brevanic Drums/app", nullptr), "/r/app/");
    // An empty product folder is the default one: the override applies as to "app".
    EXPECT_EQ(path(*fresh, "/app", nullptr), fRoot.sub("bin/installData/installData_app/"));
    // The first instance keeps what it resolved; domain texts with a product are resolved afresh.
    EXPECT_EQ(path(*io, "sound", nullptr), "/r/one/");
    // Rewriting config.txt leaves io's resolved sound unchanged, while the product-qualified text
    // rereads the file and gets /r/three.
    fRoot.writeFile("home/.local/share/QRV Audio/Brevanic Drums/App/config.txt", "sound,/r/three\n");
    EXPECT_EQ(path(*io, "sound", nullptr), "/r/one/");
    EXPECT_EQ(path(*io, "Brevanic Drums/sound", nullptr), "/r/three/");
}

TEST_F(DomainsTest, UserIdFromTheInstallersTable)
{
    // The first field of the table's first line is the user id, so u42 takes the place of -1 for
    // every product that has no table of its own.
    fRoot.writeFile("home/Documents/QRV Online Installer/user.csv", "u42,extra\nother\n");
    auto io = createIOResourceInstance();
    EXPECT_EQ(path(*io, "Other/user", "p"), fDocs + "Other/u42/p");
    EXPECT_EQ(path(*io, "Third/user", nullptr), fDocs + "Third/u42/");

    // A user id of ".." would climb out of the product folder, so it is rejected even though the
    // table is read without error.
    fRoot.writeFile("home/Documents/QRV Online Installer/user.csv", "..,x\n");
    EXPECT_EQ(thrownText([&] { createIOResourceInstance()->getResourcePath("Other/user", nullptr); }),
              "getUserIdSubPath: Invalid user id: ..");
}

TEST_F(DomainsTest, SetDomainPathAndRegistryFolders)
{
    auto io = createIOResourceInstance();
    // setDomainPath on a plain domain affects only this instance and writes nothing to
    // registry.tsv.
    io->setDomainPath("sound", u"/f/");
    EXPECT_EQ(path(*io, "sound", "a/b.omac"), "/f/a/b.omac");
    EXPECT_FALSE(std::filesystem::exists(fRoot.sub("home/.config/QRV Audio/registry.tsv")));

    const std::string install = fRoot.sub("inst/");
    folder(install);
    // For app_kv with a product, the install path is stored in registry.tsv as one tab-separated
    // line: a number, a backslash key, and the folder without its trailing slash.
    io->setDomainPath("Brevanic Drums/app_kv", WideStringFromUTF8(install));
    EXPECT_EQ(TempRoot::readFile(fRoot.sub("home/.config/QRV Audio/registry.tsv")),
              "32\tQRV Audio\\Brevanic Drums\\InstallPath\t" + fRoot.sub("inst") + "\n");
    EXPECT_EQ(path(*io, "Brevanic Drums/app_kv", nullptr), install);
    // A new instance reads the stored install path back for the default product's app_kv.
    EXPECT_EQ(path(*createIOResourceInstance(), "app_kv", "x"), install + "x");

    // A value naming a missing folder falls through to the next source.
    ASSERT_TRUE(QrvMachine::writeRegistryValue("QRV Audio\\Brevanic Drums\\VSTPath", false, u"/missing"));
    const std::string plugins = fRoot.sub("plugins");
    folder(plugins);
    ASSERT_TRUE(QrvMachine::writeRegistryValue("VST\\VSTPluginsPath", false, WideStringFromUTF8(plugins)));
    EXPECT_EQ(path(*createIOResourceInstance(), "vst", nullptr), plugins + "/");
    EXPECT_EQ(path(*createIOResourceInstance(), "vst_x86", nullptr), fHome + ".vst/");
    // A value containing a tab, the file's field separator, is refused.
    EXPECT_FALSE(QrvMachine::writeRegistryValue("x", false, u"a\tb"));
}
