#pragma once
// Nine process-wide slots that mirror the latest log lines into the GUI: each log line goes to the next
// slot in turn. A slot holds two versions of 4096 bytes; a writer fills the version nobody reads and
// publishes it, so readers never see a partly written line. Lock-free; a writer or reader only yields
// while another thread holds the version it needs.
#include <cstdint>
#include <string>

constexpr int kNumTraceTextSlots = 9;
constexpr int kTraceTextBytes = 4096;

// The log callback (installed with SetLogCallback): the line goes to the next slot. // [any]
void traceOutputHook(const char* iLine, void* iUser);
// Trace lines counted so far: line n went to slot (n - 1) mod 9. // [any]
uint32_t getTraceTextLineCount();
// The slot's published text. // [any]
std::string readTraceTextSlot(int iSlot);
// Empties every slot and restarts the turn at slot 0 (tests).
void resetTraceTextSlots();
