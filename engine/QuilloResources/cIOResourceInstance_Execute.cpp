// Program execution: programs are started with an argument vector, never through a shell, and reaped by
// the instance's child reaper; documents and web addresses go to the desktop's opener. Elevation is not
// offered here: asking for it acts as the user declining it.
#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"
#include "platform/common/SystemErrors.h"

#include <cerrno>
#include <mutex>

namespace
{

// Shown when elevation is asked for; the caller then reports success.
const char kDeclinedText[] =
    "The application needs to be authorized in order to be able to install. Please run again.";
// Shown when the launch fails with access denied; the caller then reports success.
const char kAccessDeniedText[] = "Access Denied! (If you are running Windows XP, you need to uncheck the "
                                 "'Protect my computer and data from "
                                 "unauthorized program activity' box in order to install. Please try again.)";
// Shown before throwing when the target cannot be executed as a program.
const char kNoAssociationText[] =
    "Your system seem to have a broken exe association. Google it! Contact support if you need help.";

// Function-local statics, so the mutex and the override exist whenever the first call comes.
std::mutex& launcherMutex()
{
    static std::mutex m;
    return m;
}
QrvExecute::tLauncher& launcherOverride()
{
    static QrvExecute::tLauncher launcher;
    return launcher;
}

// The override is copied under the lock and called outside it, so the lock is not held while a
// program starts.
int launch(const std::vector<std::string>& iArguments, bool iSearchPath, cChildReaper& iChildren)
{
    QrvExecute::tLauncher launcher;
    {
        std::lock_guard<std::mutex> guard(launcherMutex());
        launcher = launcherOverride();
    }
    // With no override, the child goes to the given reaper, which waits on it until it ends.
    return launcher ? launcher(iArguments, iSearchPath) : iChildren.spawn(iArguments, iSearchPath);
}

bool isWebAddress(const std::string& iText)
{
    return iText.compare(0, 7, "http://") == 0 || iText.compare(0, 8, "https://") == 0;
}

} // namespace

namespace QrvExecute
{

void setLauncherForTests(tLauncher iLauncher)
{
    std::lock_guard<std::mutex> guard(launcherMutex());
    launcherOverride() = std::move(iLauncher);
}

// E.g. `a "b c" ""` gives "a", "b c" and an empty argument; an unclosed quote keeps the rest as
// one word, and backslashes are kept as plain characters.
std::vector<std::string> splitParameters(const std::string& iParameters)
{
    std::vector<std::string> out;
    std::string current;
    bool inWord = false, quoted = false;
    for (const char c : iParameters)
    {
        if (c == '"')
        {
            quoted = !quoted;
            inWord = true;
        }
        else if (!quoted && (c == ' ' || c == '\t'))
        {
            if (inWord)
                out.push_back(current);
            current.clear();
            inWord = false;
        }
        else
        {
            current += c;
            inWord = true;
        }
    }
    if (inWord)
        out.push_back(current);
    return out;
}

} // namespace QrvExecute

// "exe" and "exe_bg" are handled alike; the target is started by its path, never searched on PATH,
// and true is returned also when an alert stands in for the launch.
bool systemExecute(const char* iKind, const std::u16string& iTarget, const std::u16string& iParameters,
                   bool iElevate, cChildReaper& iChildren)
{
    const std::string kind = iKind ? iKind : "";
    const std::string target = UTF8FromWideString(iTarget);
    if (kind == "exe" || kind == "exe_bg")
    {
        if (iElevate)
        {
            // No elevation here: the same outcome as a user declining the prompt.
            ShowAlert(kDeclinedText);
            return true;
        }
        std::vector<std::string> arguments{target};
        for (std::string& p : QrvExecute::splitParameters(UTF8FromWideString(iParameters)))
            arguments.push_back(std::move(p));
        const int error = launch(arguments, false, iChildren);
        if (error == 0)
            return true;
        // ENOEXEC (not an executable) is mapped to the no-association code; other errno values go
        // through the generic mapping.
        const uint32_t code = error == ENOEXEC ? OmxErrors::kErrNoAssociation : OmxErrors::fromErrno(error);
        if (code == OmxErrors::kErrAccessDenied)
        {
            ShowAlert(kAccessDeniedText);
            return true;
        }
        if (code == OmxErrors::kErrNoAssociation)
        {
            ShowAlert(kNoAssociationText);
            QRV_THROW(std::runtime_error("ShellExecuteEx 1155, broken exe association"));
        }
        const std::string text = "Error: ShellExecuteEx failed: nr" + std::to_string(code) + "  " + target;
        ShowAlert(text);
        QRV_THROW(std::runtime_error(text));
    }
    if (kind == "web" || kind == "file")
        return launch({"xdg-open", target}, true, iChildren) == 0;
    QRV_THROW(std::runtime_error("Error: systemExecute expected 'exe', 'web' or 'file'"));
}

// "web" targets skip domain resolution; every other kind resolves the spec in its domain first, so
// an invalid path or domain raises before anything starts.
bool cIOResourceInstance::execute(const char* iKind, const char* iDomain, const char* iSpec,
                                  const char* iParameters, bool iElevate)
{
    const std::string kind = iKind ? iKind : "";
    const std::string target = iSpec ? iSpec : "";
    const std::u16string parameters = WideStringFromUTF8(iParameters ? iParameters : "");
    if (kind == "web")
    {
        // Only web addresses: anything else would be opened as a local file or command.
        if (!isWebAddress(target))
            return false;
        return systemExecute(iKind, WideStringFromUTF8(target), parameters, iElevate, fChildren);
    }
    std::u16string path = getResourcePath(iDomain, iSpec);
    const size_t dot = target.rfind('.');
    // Case-sensitive: only a spec ending exactly in ".zip" is unpacked, into its own folder in the
    // same domain (the domain's root when the spec has no "/").
    if (dot != std::string::npos && target.substr(dot + 1) == "zip")
    {
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
        extractFile(iDomain, iSpec, iDomain, folder.c_str());
        // Drops the 4 characters of ".zip", so "tools/setup.zip" unpacks into "tools" and then
        // ".../tools/setup" is executed.
        path = path.substr(0, path.size() - 4);
    }
    return systemExecute(iKind, path, parameters, iElevate, fChildren);
}

// With elevation requested, systemExecute only shows the declined alert and returns true; the
// trace follows even though nothing restarts.
void cIOResourceInstance::restartAsAdmin()
{
    // Elevation is declined (nothing is restarted), so the message loop keeps running: stopping it would
    // strand the plug-in.
    systemExecute("exe", QrvMachine::getModuleFile(), u"admin", true, fChildren);
    QRV_TRACE("restartAsAdmin quit!!!");
}
