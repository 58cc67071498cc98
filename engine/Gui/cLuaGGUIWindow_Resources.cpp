// The procedures over the window's bitmaps, fonts and sample data: loading, measuring, drawing one
// record at once, waveform pictures, sample buffers, and the hand-over of sample data.
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/cProcArgs.h"

void cLuaGGUIWindow::registerResourceProcedures() {}
