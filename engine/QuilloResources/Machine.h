#pragma once
// The machine layer: the only code of the resources that reads the environment. Special folders come
// from the XDG base folders and the user folder file, registry values from a settings file, locks live in
// the per-user runtime folder. Tests point HOME and XDG_* at a temporary root.
#include <cstdint>
#include <string>

namespace QrvMachine
{

enum eSpecialFolder
{
    eSpecialFolder_CommonAppData,
    eSpecialFolder_Documents,
    eSpecialFolder_ProgramFiles, // both views, also the common files
    eSpecialFolder_Desktop,
    eSpecialFolder_CommonPrograms,
    eSpecialFolder_Vst, // the plug-in folder used when no setting names one
};

// The folder, ending in "/"; empty when HOME (needed for it) is not set. // [any]
std::u16string getSpecialFolder(eSpecialFolder iFolder);

// $TMPDIR or "/tmp", ending in "/". // [any]
std::u16string getTempFolder();

// The shared object (or program) holding this code, links resolved, a relative name against the working
// folder at load; a test may replace it. // [any]
std::u16string getModuleFile();
void setModuleFileForTests(const std::u16string& iPath); // empty restores the real one

// The host process's executable ("/proc/self/exe"); empty when unknown. // [any]
std::string getHostExecutable();

// Free bytes for the calling user on the volume of the path; -1 on failure. // [any]
int64_t getFreeDiskSpace(const char* iPath);
// Makes getFreeDiskSpace report iBytes for every path (tests); a negative value restores the real one.
void setFreeDiskSpaceForTests(int64_t iBytes);

// Registry values: a tab-separated file (view, value path, text) in "$XDG_CONFIG_HOME/QRV Audio/".
// Empty when absent. // [any]
std::u16string readRegistryValue(const std::string& iValuePath, bool i32BitView);
// Saved safely; false when the text cannot be stored (tab or line break) or the file cannot be written.
bool writeRegistryValue(const std::string& iValuePath, bool i32BitView, const std::u16string& iText);

// The folder of the named lock files, owner-only (0700): created so, or closed when found open; empty when
// there is none or it is not this user's own folder (a link, another owner).
std::string getLockFolder();

} // namespace QrvMachine
