#pragma once
// The GUI window's error report: shows the text as an alert; inside the companion synchronisation tool
// it then ends that application. Message thread only.
#include <string>

void reportGUIError(const std::string& iText);
// The same with the product name given (tests; the plug-in passes its own).
void reportGUIError(const std::string& iText, const std::string& iProductName);

// How the companion tool is ended: asks the framework's message loop to stop. Null restores that
// default; tests install their own.
using tGUIQuitFunction = void (*)();
void setGUIQuitFunction(tGUIQuitFunction iQuit);

// Inside a catch (...) of a window entry point: an out-of-memory or standard exception goes to
// reportGUIError as the general error text, iContext and the exception's text; anything else shows the
// general error text and iUnknown as an alert.
void reportCurrentGUIException(const char* iContext, const char* iUnknown);
