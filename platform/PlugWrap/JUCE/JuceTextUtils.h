#pragma once
// Text between the system's wide text (UTF-16 in std::u16string) and JUCE's strings, and the operating
// system's file drag, for the editor and the GUI procedures that reach the desktop.
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// UTF-16 to UTF-8 (lenient: a lone surrogate becomes U+FFFD).
std::string stdStringFromJuce(const std::u16string& iText);
// A JUCE string to UTF-16.
std::u16string stdWStringFromJuce(const juce::String& iText);
// UTF-16 to a JUCE string.
juce::String juceFromStdWString(const std::u16string& iText);
juce::StringArray toStringArray(const std::vector<std::u16string>& iTexts);

// Starts an operating-system drag of the files from the component under the pressed mouse; false when
// there are no files or no drag could start (no button down over one of our windows). Message thread.
bool startExternalFileDrag(const std::vector<std::u16string>& iFiles, bool iCanMove);
