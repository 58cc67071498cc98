/*
 * Implements the X11 side of the host on one display connection, opened by the constructor and
 * closed by the destructor, which every method uses. Windows are created mapped and waited for,
 * inspected through XQueryTree and XGetWindowAttributes, and read back pixel by pixel into
 * 0xFFRRGGBB words. Input is faked through XTest, and each fake event is followed by sync so it
 * has reached the server before the caller goes on. The error handler swallows X errors, so calls
 * on a vanished window fail through their zero status instead of ending the process.
 */
#include "tools/edithost/cXHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace
{
// A window that goes while the host still names it (the tests destroy one under an open editor) is
// not an error of the host's.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

cXHost::cXHost()
{
    fDisplay = XOpenDisplay(nullptr);
    if (fDisplay == nullptr)
        throw std::runtime_error("no X display (DISPLAY is unset or refuses the connection)");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(fDisplay, &event, &error, &major, &minor))
    {
        // Closed here because the destructor does not run when the constructor throws.
        XCloseDisplay(fDisplay);
        throw std::runtime_error("the X display has no XTest extension");
    }
    // The handler is process-wide, not tied to this display, so it also covers any other
    // connection in the process.
    XSetErrorHandler(ignoreErrors);
}

cXHost::~cXHost()
{
    XCloseDisplay(fDisplay);
}

unsigned long cXHost::createWindow(int iWidth, int iHeight, int iX, int iY)
{
    const int screen = DefaultScreen(fDisplay);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(fDisplay, screen);
    // StructureNotifyMask is what lets the loop below receive the MapNotify it waits for.
    attributes.event_mask = StructureNotifyMask;
    const Window window =
        XCreateWindow(fDisplay, RootWindow(fDisplay, screen), iX, iY, static_cast<unsigned>(iWidth),
                      static_cast<unsigned>(iHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWEventMask, &attributes);
    XMapWindow(fDisplay, window);
    // Mapped before the plug-in sees it, as a host's window is.
    for (;;)
    {
        XEvent event;
        // Blocks until an event of that mask arrives for this window; other structure events
        // before MapNotify are read and dropped.
        XWindowEvent(fDisplay, window, StructureNotifyMask, &event);
        if (event.type == MapNotify)
            break;
    }
    XSync(fDisplay, False);
    return window;
}

void cXHost::destroyWindow(unsigned long iWindow)
{
    XDestroyWindow(fDisplay, iWindow);
    XSync(fDisplay, False);
}

std::vector<unsigned long> cXHost::children(unsigned long iWindow)
{
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> result;
    // A zero status (for instance for a destroyed window, whose error is ignored) leaves the
    // result empty; the list is freed whenever one was returned.
    if (XQueryTree(fDisplay, iWindow, &root, &parent, &list, &count) != 0)
        result.assign(list, list + count);
    if (list)
        XFree(list);
    return result;
}

bool cXHost::hasViewableChild(unsigned long iWindow)
{
    for (const unsigned long child : children(iWindow))
    {
        XWindowAttributes attributes{};
        // A zero status means the child went between the tree query and this call; it is skipped
        // rather than failing.
        if (XGetWindowAttributes(fDisplay, child, &attributes) != 0 && attributes.map_state == IsViewable)
            return true;
    }
    return false;
}

unsigned long cXHost::findTopLevel(int iWidth, int iHeight)
{
    // The root's children come in stacking order, bottom first, so the match returned is the
    // lowest of the matching windows.
    for (const unsigned long child : children(DefaultRootWindow(fDisplay)))
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(fDisplay, child, &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.width == iWidth && attributes.height == iHeight)
            return child;
    }
    return 0;
}

unsigned long cXHost::inputFocus()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(fDisplay, &focus, &revert);
    return focus;
}

bool cXHost::geometry(unsigned long iWindow, int& oX, int& oY, int& oWidth, int& oHeight)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(fDisplay, iWindow, &attributes) == 0)
        return false;
    oX = attributes.x;
    oY = attributes.y;
    oWidth = attributes.width;
    oHeight = attributes.height;
    return true;
}

std::vector<uint32_t> cXHost::capture(unsigned long iWindow, int& oWidth, int& oHeight)
{
    int x = 0, y = 0;
    std::vector<uint32_t> pixels;
    if (!geometry(iWindow, x, y, oWidth, oHeight))
        return pixels;
    XImage* image = XGetImage(fDisplay, iWindow, 0, 0, static_cast<unsigned>(oWidth),
                              static_cast<unsigned>(oHeight), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.resize(static_cast<size_t>(oWidth) * static_cast<size_t>(oHeight));
    for (int row = 0; row < oHeight; ++row)
        for (int column = 0; column < oWidth; ++column)
        {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Each channel is masked and shifted down by its mask's lowest set bit: with red_mask
            // 0xFF0000 the shift is 16, so pixel 0x123456 gives red 0x12.
            const uint32_t red =
                static_cast<uint32_t>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            const uint32_t green =
                static_cast<uint32_t>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            const uint32_t blue =
                static_cast<uint32_t>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            // Row-major: in a 100-wide image, column 3 of row 2 lands at index 203.
            pixels[static_cast<size_t>(row) * static_cast<size_t>(oWidth) + static_cast<size_t>(column)] =
                0xFF000000u | (red << 16) | (green << 8) | blue;
        }
    XDestroyImage(image);
    return pixels;
}

void cXHost::move(int iX, int iY)
{
    XTestFakeMotionEvent(fDisplay, DefaultScreen(fDisplay), iX, iY, CurrentTime);
    sync();
}

void cXHost::button(int iButton, bool iDown)
{
    XTestFakeButtonEvent(fDisplay, static_cast<unsigned>(iButton), iDown ? True : False, CurrentTime);
    sync();
}

void cXHost::click(int iX, int iY, int iButton)
{
    move(iX, iY);
    button(iButton, true);
    button(iButton, false);
}

void cXHost::wheel(int iX, int iY, int iSteps)
{
    move(iX, iY);
    // X reports the wheel as buttons 4 (up) and 5 (down); each press and release is one step.
    const int wheelButton = iSteps < 0 ? 5 : 4;
    // Counts the magnitude: -3 sends three presses of button 5, and 0 sends none.
    for (int i = 0; i < (iSteps < 0 ? -iSteps : iSteps); ++i)
    {
        button(wheelButton, true);
        button(wheelButton, false);
    }
}

void cXHost::key(const std::string& iName, bool iDown)
{
    const KeySym symbol = XStringToKeysym(iName.c_str());
    if (symbol == NoSymbol)
        throw std::runtime_error("unknown key " + iName);
    const KeyCode code = XKeysymToKeycode(fDisplay, symbol);
    if (code == 0)
        throw std::runtime_error("no key code for " + iName);
    XTestFakeKeyEvent(fDisplay, code, iDown ? True : False, CurrentTime);
    sync();
}

void cXHost::type(const std::string& iText)
{
    for (const char c : iText)
    {
        // Each character is looked up as a keysym name, so a character whose one-letter text is
        // not such a name makes key throw.
        const std::string name(1, c);
        key(name, true);
        key(name, false);
    }
}

void cXHost::sync()
{
    // Flushes the request buffer and waits until the server has handled every request; False keeps
    // queued events.
    XSync(fDisplay, False);
}
