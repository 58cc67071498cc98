#pragma once
// The X11 side of a plug-in host: a display connection of its own, top-level windows for editors to
// live in, their pixels read back, and input sent through the XTest extension as a user's would arrive.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Xlib's own types, kept out of this header.
struct _XDisplay;

class cXHost
{
public:
    // Connects to $DISPLAY; std::runtime_error when there is none or it lacks XTest.
    cXHost();
    ~cXHost();
    cXHost(const cXHost&) = delete;
    cXHost& operator=(const cXHost&) = delete;

    // A mapped top-level window at the screen position, returned once the server shows it.
    unsigned long createWindow(int iWidth, int iHeight, int iX = 0, int iY = 0);
    void destroyWindow(unsigned long iWindow);
    std::vector<unsigned long> children(unsigned long iWindow);
    // A child of the window is there and viewable: what the pointer is over reaches it.
    bool hasViewableChild(unsigned long iWindow);
    // A viewable top-level window of that size (the first made), or 0.
    unsigned long findTopLevel(int iWidth, int iHeight);
    // The window that has the server's keyboard focus (0 for none, 1 for whatever is under the pointer).
    unsigned long inputFocus();
    // The window's size and its position in its parent; false when it is gone.
    bool geometry(unsigned long iWindow, int& oX, int& oY, int& oWidth, int& oHeight);
    // The window's pixels as words 0xFFRRGGBB, row by row; empty when it cannot be read.
    std::vector<uint32_t> capture(unsigned long iWindow, int& oWidth, int& oHeight);

    // Input at screen positions.
    void move(int iX, int iY);
    // Buttons 1 left, 2 middle, 3 right, 4 and 5 the wheel up and down.
    void button(int iButton, bool iDown);
    void click(int iX, int iY, int iButton);
    // One wheel step per unit; negative steps turn it down.
    void wheel(int iX, int iY, int iSteps);
    // A key by its X name ("Shift_L", "Return", "a").
    void key(const std::string& iName, bool iDown);
    void type(const std::string& iText);
    // Everything sent so far has reached the server.
    void sync();

private:
    _XDisplay* fDisplay = nullptr;
};
