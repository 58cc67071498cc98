#pragma once
// Four process-wide debug values and texts that any code may set while chasing a fault; the instance's
// boot mirrors them into "QuickDebug%d" and "QuickDebugText%d" and the GUI's idle keeps them in step.
constexpr int kNumQuickDebugSlots = 4;

float getQuickDebugValue(int iSlot);              // [any]
void setQuickDebugValue(int iSlot, float iValue); // [any]
// The text last set, "" when none; the text set must outlive its use (a literal).
const char* getQuickDebugText(int iSlot);             // [any]
void setQuickDebugText(int iSlot, const char* iText); // [any]
