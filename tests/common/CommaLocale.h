#pragma once
// Switches the whole process to a locale whose decimal separator is a comma while it lives, so a test
// can show that number text stays in the "C" locale. When no such locale is installed, one is compiled
// once with localedef into a temporary folder; active() is false only when that is impossible too.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace qrvtest
{

class CommaLocale
{
public:
    CommaLocale() : fPrevious(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
            if (tryLocale(name))
                return;
        static BuiltLocale sBuilt;
        if (!sBuilt.fName.empty())
            tryLocale(sBuilt.fName.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_ALL, fPrevious.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return fActive; }

private:
    // The C library's global locale is what printf and strtod follow (std::locale would also do it,
    // but its newlocale leaks a little under LOCPATH, which the leak checker reports).
    bool tryLocale(const char* iName)
    {
        fActive = std::setlocale(LC_ALL, iName) != nullptr &&
                  std::strcmp(std::localeconv()->decimal_point, ",") == 0;
        if (!fActive)
            std::setlocale(LC_ALL, fPrevious.c_str());
        return fActive;
    }

    // Compiled once per process; the folder goes when the process ends.
    struct BuiltLocale
    {
        std::string fFolder;
        std::string fName;
        BuiltLocale()
        {
            std::string folder = (std::filesystem::temp_directory_path() / "qrvlocale-XXXXXX").string();
            if (!mkdtemp(folder.data()))
                return;
            fFolder = folder;
            const std::string target = folder + "/de_DE.UTF-8";
            const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
                return;
            int status = 0;
            waitpid(pid, &status, 0);
            if (!std::filesystem::exists(target + "/LC_NUMERIC"))
                return;
            setenv("LOCPATH", folder.c_str(), 1);
            fName = "de_DE.UTF-8";
        }
        ~BuiltLocale()
        {
            std::error_code ec;
            if (!fFolder.empty())
                std::filesystem::remove_all(fFolder, ec);
        }
    };

    std::string fPrevious;
    bool fActive = false;
};

} // namespace qrvtest
